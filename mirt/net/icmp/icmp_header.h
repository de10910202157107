#pragma once

#include <cstdint>
#include <optional>

#include "mirt/kernel/core/packet.h"

/// ICMP on the wire (RFC 792).
namespace mirt {

constexpr size_t icmp_header_length = 8;

namespace icmp_type {
constexpr uint8_t echo_reply = 0;
constexpr uint8_t unreachable = 3;
constexpr uint8_t source_quench = 4;
constexpr uint8_t redirect = 5;
constexpr uint8_t echo_request = 8;
constexpr uint8_t time_exceeded = 11;
constexpr uint8_t parameter_problem = 12;
constexpr uint8_t timestamp = 13;
constexpr uint8_t timestamp_reply = 14;
constexpr uint8_t info_request = 15;
constexpr uint8_t info_reply = 16;
constexpr uint8_t address_mask = 17;
constexpr uint8_t address_mask_reply = 18;
}  // namespace icmp_type

namespace icmp_code {
constexpr uint8_t host_unreachable = 1;
constexpr uint8_t protocol_unreachable = 2;
constexpr uint8_t port_unreachable = 3;
constexpr uint8_t fragmentation_needed = 4;
constexpr uint8_t source_route_failed = 5;
constexpr uint8_t ttl_exceeded = 0;
}  // namespace icmp_code

/// Which of the fields after `code` count depends on the type.
struct icmp_header {
  uint8_t type = 0;
  uint8_t code = 0;
  uint16_t id = 0;  ///< with `sequence`, of an echo, timestamp or information message
  uint16_t sequence = 0;
  uint16_t mtu = 0;      ///< of "fragmentation needed"
  uint32_t gateway = 0;  ///< of a redirect
  uint8_t pointer = 0;   ///< of a parameter problem
};

/// Takes the 8 bytes of the header off the message, whose checksum is not looked at; nothing, and the
/// message as it was, when it is shorter.
std::optional<icmp_header> decode_icmp_header(Packet& message);

/// Puts the header, with the checksum of the whole message, in front of the data.
void encode_icmp_header(const icmp_header& header, Packet& data);

}  // namespace mirt
