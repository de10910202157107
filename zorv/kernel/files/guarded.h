#pragma once

#include <string_view>

#include "platform/drive.h"

namespace zorv {

/// Whether the base name is empty, begins with a dot or is a DOS device (NUL, com1.txt).
bool is_refused_name(std::string_view path);

/// `pc::open` for every file that a user, a peer or a configuration file names. It fails for a refused
/// name, with `errno` set as for any failure.
pc::File fopen_guarded(std::string_view path, std::string_view mode);

}  // namespace zorv
