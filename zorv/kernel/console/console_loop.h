#pragma once

#include <string_view>

namespace zorv {

/// Prompts for commands and runs them, for ever.
[[noreturn]] void console_loop();

/// Asks at the console, and takes one key for an answer: "Y" or "y" is yes. May wait.
bool console_confirm(std::string_view question);

}  // namespace zorv
