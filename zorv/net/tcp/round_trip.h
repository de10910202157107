#pragma once

#include <array>
#include <cstdint>

#include "zorv/net/tcp/tcp.h"

/// Round-trip estimation (Jacobson), for each connection and, in a small cache, for each host.
namespace zorv {

struct HostRoundTrip {
  uint32_t address = 0;  ///< 0 in a free slot
  uint32_t srtt = 0;
  uint32_t mdev = 0;
};

/// A host's slot is chosen by the low bits of its address, and belongs to the last one measured.
extern std::array<HostRoundTrip, 16> rtt_cache;

/// Starts a connection with what is known about its peer, or else with `irtt`.
void tcp_load_rtt(TCB& tcb, uint32_t irtt);

/// Works a measurement into the estimates of the connection and of its peer.
void tcp_sample_rtt(TCB& tcb, uint32_t rtt);

}  // namespace zorv
