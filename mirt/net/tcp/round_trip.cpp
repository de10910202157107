#include "mirt/net/tcp/round_trip.h"

namespace mirt {

std::array<rtt_cache_slot, 16> rtt_cache;

namespace {

rtt_cache_slot& slot_of(uint32_t address) { return rtt_cache[address % rtt_cache.size()]; }

}  // namespace

void rtt_cache_update(uint32_t address, uint32_t rtt) {
  if (address == 0) return;
  rtt_cache_slot& slot = slot_of(address);
  // A host whose slot another holds takes it over and starts afresh from this one measurement.
  if (slot.address != address) {
    slot = {.address = address, .srtt = rtt, .mdev = 0};
    return;
  }
  smooth_round_trip(slot.srtt, slot.mdev, rtt);
}

const rtt_cache_slot* rtt_cache_find(uint32_t address) {
  if (address == 0) return nullptr;
  const rtt_cache_slot& slot = slot_of(address);
  return slot.address == address ? &slot : nullptr;
}

}  // namespace mirt
