#pragma once

#include <cstdint>
#include <optional>

#include "mirt/kernel/core/packet.h"
#include "mirt/net/ip/ip_header.h"

/// UDP on the wire (RFC 768).
namespace mirt {

struct udp_header {
  uint16_t source = 0;
  uint16_t dest = 0;
  uint16_t length = 0;
  uint16_t checksum = 0;
};
constexpr size_t udp_header_length = 8;

/// Puts the header in front of the data, with the checksum over the pseudo header; a sum of 0 goes as
/// 0xffff.
void encode_udp_header(const udp_header& header, Packet& data, const pseudo_header& pseudo);
/// The header at the front of the packet, left in place, for the port lookup and for an error that
/// quotes the datagram whole; nothing when it is shorter than 8 bytes.
std::optional<udp_header> decode_udp_header(const Packet& packet);

}  // namespace mirt
