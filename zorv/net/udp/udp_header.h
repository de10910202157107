#pragma once

#include <cstdint>
#include <optional>

#include "zorv/kernel/core/packet.h"
#include "zorv/net/ip/ip_header.h"

/// UDP on the wire (RFC 768).
namespace zorv {

constexpr size_t udp_header_length = 8;

struct udp_header {
  uint16_t source_port = 0;
  uint16_t dest_port = 0;
  uint16_t length = 0;    ///< with the header
  uint16_t checksum = 0;  ///< 0 when the sender computed none
};

/// Takes the header off the packet. Nothing, and the packet as it was, when it is cut short.
std::optional<udp_header> decode_udp_header(Packet& packet);

/// Puts the header in front of the data. Without a pseudo header, `checksum` is written as it stands.
void encode_udp_header(const udp_header& header, Packet& packet, const pseudo_header* pseudo);

}  // namespace zorv
