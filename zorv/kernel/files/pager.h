#pragma once

#include <string_view>

/// Shows a text file, or those of its lines that hold the search text. A relative name starts at the
/// console's directory.
namespace zorv {

/// Pages in a session of its own when the running process reads the console; otherwise just prints.
/// Returns a command's result. May wait.
int more_process(std::string_view file, std::string_view search = {});

/// As `more_process`, but at the console in a process of its own, so that the prompt comes back. May wait.
int show_file(std::string_view file, std::string_view search = {});

}  // namespace zorv
