#pragma once

#include <array>
#include <cstdint>

/// The round trips that were measured to each host, for TCP and ping.
namespace mirt {

struct rtt_cache_slot {
  uint32_t address = 0;  ///< 0 in a slot never used
  uint32_t srtt = 0;     ///< ms
  uint32_t mdev = 0;     ///< ms
};

/// A host's slot is chosen by the low 4 bits of its address, and holds the last host measured there.
extern std::array<rtt_cache_slot, 16> rtt_cache;

/// The slot that holds that host, or null.
const rtt_cache_slot* rtt_cache_find(uint32_t address);

/// Works a measurement into the host's estimates, or gives the slot to the host. Address 0 is ignored.
void rtt_cache_update(uint32_t address, uint32_t rtt);

/// srtt = (7 srtt + rtt + 4) / 8; mdev = (3 mdev + |rtt - srtt| + 2) / 4, the error taken against the old
/// srtt.
constexpr void smooth_round_trip(uint32_t& srtt, uint32_t& mdev, uint32_t rtt) {
  const uint32_t error = rtt > srtt ? rtt - srtt : srtt - rtt;
  srtt = static_cast<uint32_t>((uint64_t{7} * srtt + rtt + 4) / 8);
  mdev = static_cast<uint32_t>((uint64_t{3} * mdev + error + 2) / 4);
}

}  // namespace mirt
