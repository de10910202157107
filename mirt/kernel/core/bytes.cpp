#include "mirt/kernel/core/bytes.h"

#include <array>
#include <bit>
#include <cstring>

namespace mirt {

std::array<uint8_t, 256> address_hash_table{};

void init_address_hash() {
  for (size_t i = 0; i < address_hash_table.size(); ++i) {
    address_hash_table[i] = static_cast<uint8_t>(i % address_chains);
  }
}

// The sum does not depend on byte order or word width (RFC 1071, section 2), so it is taken over the
// host's own 32-bit words and turned round once at the end.
uint16_t ones_complement_sum(Bytes bytes) {
  uint64_t sum = 0;
  std::array<uint32_t, 8> block;
  for (; bytes.size() >= sizeof block; bytes = bytes.subspan(sizeof block)) {
    std::memcpy(block.data(), bytes.data(), sizeof block);
    for (const uint32_t word : block) sum += word;
  }
  if (!bytes.empty()) {
    block = {};
    std::memcpy(block.data(), bytes.data(), bytes.size());
    for (const uint32_t word : block) sum += word;
  }
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return get_be16(std::bit_cast<std::array<uint8_t, 2>>(static_cast<uint16_t>(sum)).data());
}

}  // namespace mirt
