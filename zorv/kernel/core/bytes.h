#pragma once

#include <cstdint>

#include "common/byte_order.h"

namespace zorv {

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

/// The chain that an IP address belongs to in the route and ARP tables.
constexpr int address_chains = 7;
constexpr int addr_hash7(uint32_t address) {
  const uint32_t half = address ^ address >> 16;
  return static_cast<int>((half ^ half >> 8) & 0xff) % address_chains;
}

}  // namespace zorv
