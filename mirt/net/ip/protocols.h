#pragma once

#include <cstdint>

#include "mirt/net/ip/ip.h"

/// What IP knows of the protocols above it: the input routine of each, and which of them hear about
/// the ICMP errors that their datagrams draw. The tables are in mirt/ip_protocols.cpp.
namespace mirt {

struct ip_protocol_row {
  uint16_t protocol;  ///< 0 ends the table
  IpProtocolInput input;
};
extern const ip_protocol_row ip_protocol_table[];

/// `remaining` is what the error quoted after the IP header of the datagram.
using IcmpErrorUpcall = void (*)(uint32_t sender, uint32_t source, uint32_t dest, uint8_t type, uint8_t code,
                                 const Packet& remaining);

struct icmp_error_row {
  uint16_t protocol;  ///< 0 ends the table
  IcmpErrorUpcall upcall;
};
extern const icmp_error_row icmp_error_table[];

/// The input routine of a protocol, or null.
IpProtocolInput find_ip_protocol(uint8_t protocol);

}  // namespace mirt
