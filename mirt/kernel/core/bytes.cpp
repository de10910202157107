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
// host's own 64-bit words, each carry folded back in as it happens, and turned round once at the end.
// Two sums run side by side, so that no addition waits for the one before.
uint16_t ones_complement_sum(Bytes bytes) {
  std::array<uint64_t, 2> sums{};
  const auto add = [](uint64_t& sum, uint64_t word) {
    sum += word;
    sum += sum < word;
  };
  std::array<uint64_t, 2> block;
  for (; bytes.size() >= sizeof block; bytes = bytes.subspan(sizeof block)) {
    std::memcpy(block.data(), bytes.data(), sizeof block);
    add(sums[0], block[0]);
    add(sums[1], block[1]);
  }
  block = {};
  std::memcpy(block.data(), bytes.data(), bytes.size());
  add(sums[0], block[0]);
  add(sums[1], block[1]);

  uint64_t sum = 0;
  for (const uint64_t part : sums) sum += (part & 0xffffffff) + (part >> 32);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return get_be16(std::bit_cast<std::array<uint8_t, 2>>(static_cast<uint16_t>(sum)).data());
}

}  // namespace mirt
