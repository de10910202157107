#include "mirt/net/tcp/round_trip.h"

namespace mirt {

std::array<rtt_cache_slot, 16> rtt_cache;

namespace {

rtt_cache_slot& slot_of(uint32_t address) { return rtt_cache[address % rtt_cache.size()]; }

}  // namespace

const rtt_cache_slot* rtt_cache_find(uint32_t address) {
  const rtt_cache_slot& slot = slot_of(address);
  return address != 0 && slot.address == address ? &slot : nullptr;
}

void rtt_cache_update(uint32_t address, uint32_t rtt) {
  if (address == 0) return;
  rtt_cache_slot& slot = slot_of(address);
  if (slot.address == address) {
    smooth_round_trip(slot.srtt, slot.mdev, rtt);
  } else {
    slot = {.address = address, .srtt = rtt, .mdev = 0};
  }
}

}  // namespace mirt
