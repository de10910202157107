#pragma once

#include <string_view>

#include "platform/drive.h"

namespace zorv {

/// `pc::open` for every file that a user, a peer or a configuration file names. It refuses a base name
/// that begins with a dot or is a DOS device (NUL, com1.txt), with `errno` set as for any failure.
pc::File fopen_guarded(std::string_view path, std::string_view mode);

}  // namespace zorv
