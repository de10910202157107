#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace mirt {

using Bytes = std::span<const uint8_t>;
using MutableBytes = std::span<uint8_t>;

inline Bytes bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}
inline std::string_view text_of(Bytes bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

/// Fields in network byte order. The `put` calls return the place after the field.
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

/// The sum of RFC 1071, not complemented. An odd last byte counts as the high half of a word.
uint16_t ones_complement_sum(Bytes bytes);

/// The chains of the route and ARP tables.
constexpr int address_chains = 7;

/// The chain of each byte that an address folds to, filled by `init_address_hash` once at start-up.
extern std::array<uint8_t, 256> address_hash_table;
void init_address_hash();

/// The chain that an IP address belongs to: its halves and then their bytes folded together, taken
/// modulo 7 through the table.
inline int addr_hash7(uint32_t address) {
  const uint32_t half = address ^ address >> 16;
  return address_hash_table[(half ^ half >> 8) & 0xff];
}

}  // namespace mirt
