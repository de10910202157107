#pragma once

#include <string>
#include <string_view>

/// The numbers of an index file.
namespace zorv {

template <typename Number>
void put_little_endian(std::string& bytes, Number value) {
  for (size_t i = 0; i < sizeof value; ++i) bytes += static_cast<char>(value >> 8 * i);
}

/// From the start of the bytes, which must be enough.
template <typename Number>
Number get_little_endian(std::string_view bytes) {
  Number value = 0;
  for (size_t i = sizeof value; i-- > 0;)
    value = static_cast<Number>(value << 8 | static_cast<unsigned char>(bytes[i]));
  return value;
}

}  // namespace zorv
