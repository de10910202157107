#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "zorv/kernel/core/packet.h"

/// IPv4 on the wire (RFC 791), and the Internet checksum (RFC 1071).
namespace zorv {

constexpr uint8_t ip_version = 4;
constexpr size_t ip_header_length = 20;  ///< without options
constexpr size_t ip_max_options = 40;
constexpr size_t ip_max_length = 65535;

namespace ip_protocol {
constexpr uint8_t icmp = 1;
constexpr uint8_t tcp = 6;
constexpr uint8_t udp = 17;
}  // namespace ip_protocol

struct ip_header {
  uint32_t source = 0;
  uint32_t dest = 0;
  uint16_t length = 0;  ///< of the whole datagram
  uint16_t id = 0;
  uint16_t offset = 0;  ///< in bytes
  uint16_t checksum = 0;
  bool congest = false;  ///< the reserved flag, carried through
  bool df = false;
  bool mf = false;
  uint8_t version = ip_version;
  uint8_t tos = 0;
  uint8_t ttl = 0;
  uint8_t protocol = 0;
  uint8_t optlen = 0;
  std::array<uint8_t, ip_max_options> options{};

  size_t header_length() const { return ip_header_length + optlen; }
};

/// Takes the header and its options off the packet. Nothing, and the packet as it was, when its length
/// nibble is below 5 or it is cut short. No other field is checked.
std::optional<ip_header> decode_ip_header(Packet& packet);

enum class IpChecksum { compute, keep };
void encode_ip_header(const ip_header& header, Packet& packet, IpChecksum checksum = IpChecksum::compute);

/// The length that the header at the front of the packet claims for itself; 0 for an empty packet.
size_t peek_ip_header_length(const Packet& packet);

/// What the checksums of TCP and UDP cover besides their own bytes.
struct pseudo_header {
  uint32_t source = 0;
  uint32_t dest = 0;
  uint8_t protocol = 0;
  uint16_t length = 0;  ///< of the transport's header and data
};

/// Of the pseudo header, unless null, and the packet's first `length` bytes. 0 for bytes that include
/// their own correct checksum.
uint16_t compute_internet_checksum(const pseudo_header* pseudo, const Packet& packet,
                                   size_t length = SIZE_MAX);

}  // namespace zorv
