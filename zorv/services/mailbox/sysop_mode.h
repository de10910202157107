#pragma once

#include <string>
#include <string_view>

namespace zorv {

/// A console command as it may be logged: without the password or key that some commands take.
std::string without_secrets(std::string_view line);

}  // namespace zorv
