#pragma once

#include <string>

namespace zorv {

/// What the key with that scan code types; empty when it has no string.
std::string fkey_string(int scan);

}  // namespace zorv
