#pragma once

#include <array>
#include <cstdint>

#include "common/byte_order.h"

namespace mirt {

using vek::Bytes;
using vek::bytes_of;
using vek::get_be16;
using vek::get_be32;
using vek::MutableBytes;
using vek::put_be16;
using vek::put_be32;
using vek::text_of;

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
