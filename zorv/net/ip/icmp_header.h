#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "zorv/kernel/core/packet.h"

/// ICMP on the wire (RFC 792), and the names of its types and codes.
namespace zorv {

constexpr size_t icmp_header_length = 8;

/// A received message can have any other value too.
enum class IcmpType : uint8_t {
  echo_reply = 0,
  unreachable = 3,
  source_quench = 4,
  redirect = 5,
  echo_request = 8,
  time_exceeded = 11,
  parameter_problem = 12,
  timestamp = 13,
  timestamp_reply = 14,
  info_request = 15,
  info_reply = 16,
};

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
  IcmpType type = IcmpType::echo_reply;
  uint8_t code = 0;
  uint16_t id = 0;  ///< with `sequence`, of a query or its reply
  uint16_t sequence = 0;
  uint16_t mtu = 0;      ///< of "fragmentation needed"
  uint8_t pointer = 0;   ///< of a parameter problem
  uint32_t gateway = 0;  ///< of a redirect
};

/// Whether it is an echo, timestamp or information message, and so neither an error nor unknown.
bool icmp_is_query(IcmpType type);

/// Takes the header off the message, whose checksum is not looked at; nothing when it is too short.
std::optional<icmp_header> decode_icmp_header(Packet& message);

/// Nothing for an empty message.
std::optional<IcmpType> peek_icmp_type(const Packet& message);

/// Puts the header, with the checksum of the whole message, in front of the data.
void encode_icmp_header(const icmp_header& header, Packet& data);

/// A value without a name comes out as its number.
std::string icmp_type_name(IcmpType type);
std::string icmp_code_name(IcmpType type, uint8_t code);

}  // namespace zorv
