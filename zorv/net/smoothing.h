#pragma once

#include <cstdint>

namespace zorv {

/// Works a measured round trip into the running estimates (Jacobson): the mean moves by an eighth of the
/// error, and the mean deviation by a quarter.
constexpr void smooth_round_trip(uint32_t& srtt, uint32_t& mdev, uint32_t rtt) {
  const uint32_t error = rtt > srtt ? rtt - srtt : srtt - rtt;
  srtt = static_cast<uint32_t>((uint64_t{7} * srtt + rtt + 4) / 8);
  mdev = static_cast<uint32_t>((uint64_t{3} * mdev + error + 2) / 4);
}

}  // namespace zorv
