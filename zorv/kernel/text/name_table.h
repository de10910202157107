#pragma once

#include <span>
#include <string>

namespace zorv {

/// The name at that index; the number itself when the table is too short or the name is empty.
inline std::string name_or_number(std::span<const char* const> names, unsigned value) {
  return value < names.size() && *names[value] ? names[value] : std::to_string(value);
}

}  // namespace zorv
