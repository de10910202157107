#pragma once

#include <cstddef>
#include <string>

#include "zorv/kernel/core/bytes.h"

namespace zorv {

constexpr size_t hex_dump_width = 16;

/// One line, with its newline: the offset, then up to 16 bytes in hexadecimal and as characters.
std::string hex_dump_line(size_t offset, Bytes bytes);

/// Such lines for all of the bytes.
std::string hex_dump(Bytes bytes);

/// The bytes as text, 64 to a line after its offset, with a dot for each that cannot be shown.
std::string ascii_dump(Bytes bytes);

}  // namespace zorv
