#pragma once

#include <cstdint>
#include <span>
#include <string_view>

/// Byte views and fields in network byte order: plain C++ that both nodes use, kept beside the
/// platform so that neither node holds a copy of the other's.
namespace vek {

using Bytes = std::span<const uint8_t>;
using MutableBytes = std::span<uint8_t>;

inline Bytes bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}
inline std::string_view text_of(Bytes bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

/// The `put` calls return the place after the field.
constexpr uint16_t get_be16(const uint8_t* at) { return static_cast<uint16_t>(at[0] << 8 | at[1]); }
constexpr uint32_t get_be32(const uint8_t* at) { return uint32_t{get_be16(at)} << 16 | get_be16(at + 2); }

constexpr uint8_t* put_be16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
  return at + 2;
}
constexpr uint8_t* put_be32(uint8_t* at, uint32_t value) {
  return put_be16(put_be16(at, static_cast<uint16_t>(value >> 16)), static_cast<uint16_t>(value));
}

}  // namespace vek
