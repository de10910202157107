#pragma once

#include "zorv/net/ip/ip_header.h"

namespace zorv {

struct OptionsOutcome {
  bool drop = false;
  bool strict_route = false;  ///< the next hop must be the destination itself
  bool rewritten = false;     ///< so the header's checksum no longer holds
};

/// Follows source routes, which can change the destination, and records the route. Reports a faulty option
/// to the source, unless the datagram was a link broadcast. Never waits.
OptionsOutcome process_ip_options(ip_header& ip, const Packet& data, bool broadcast);

}  // namespace zorv
