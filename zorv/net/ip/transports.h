#pragma once

#include <cstdint>

#include "zorv/net/ip/icmp_header.h"
#include "zorv/net/ip/ip.h"

/// All that IP and ICMP know of the protocols above them.
namespace zorv {

/// Null for a protocol that the node does not speak.
TransportInput find_transport_input(uint8_t protocol);

/// Passes an ICMP error to the protocol of the datagram that it quotes, if that one listens to errors.
/// `rest` is what was quoted after the IP header. May yield.
void report_icmp_error(const icmp_header& error, const ip_header& quoted, const Packet& rest);

}  // namespace zorv
