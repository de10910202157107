/*
 * Keeps round-trip estimates for connections and passes them on through a cache of 16 hosts, which
 * loading reads and sampling updates.
 */
#include "zorv/net/tcp/round_trip.h"

#include "zorv/net/smoothing.h"

namespace zorv {

std::array<HostRoundTrip, 16> rtt_cache;

namespace {

// Addresses that differ by a multiple of 16 share a slot: 17 and 33 both map to 1.
HostRoundTrip& slot_of(uint32_t address) { return rtt_cache[address % rtt_cache.size()]; }

const HostRoundTrip* rtt_cache_find(uint32_t address) {
  const HostRoundTrip& slot = slot_of(address);
  return address != 0 && slot.address == address ? &slot : nullptr;
}

void rtt_cache_update(uint32_t address, uint32_t rtt) {
  if (address == 0) return;
  HostRoundTrip& slot = slot_of(address);
  if (slot.address == address) {
    smooth_round_trip(slot.srtt, slot.mdev, rtt);
  } else {
    // A different host takes over the slot, and its first measurement is used unsmoothed.
    slot = {.address = address, .srtt = rtt, .mdev = 0};
  }
}

}  // namespace

void tcp_load_rtt(TCB& tcb, uint32_t irtt) {
  const HostRoundTrip* known = rtt_cache_find(tcb.conn.remote.address);
  tcb.srtt = known ? known->srtt : irtt;
  tcb.mdev = known ? known->mdev : 0;
  timer_set_ms(tcb.timer, tcb.srtt);
}

void tcp_sample_rtt(TCB& tcb, uint32_t rtt) {
  smooth_round_trip(tcb.srtt, tcb.mdev, rtt);
  rtt_cache_update(tcb.conn.remote.address, rtt);
}

}  // namespace zorv
