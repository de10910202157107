#pragma once

#include "zorv/net/ip/ip_header.h"
#include "zorv/net/ip/options.h"

namespace zorv {

/// The router's second half, for a datagram that is not for this node: time to live, route, access list
/// and fragmentation. Returns -1 when it was dropped. May yield.
int ip_forward(ip_header& ip, Packet data, const OptionsOutcome& options);

}  // namespace zorv
