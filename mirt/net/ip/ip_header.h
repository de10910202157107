#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "mirt/kernel/core/packet.h"

/// The header of an IPv4 datagram (RFC 791) as the node reads and writes it, and the Internet
/// checksum (RFC 1071) that TCP, UDP and ICMP share.
namespace mirt {

/// The protocols that the node's own input routines take, in the order of its protocol table.
namespace ip_protocol {
constexpr uint8_t tcp = 6;
constexpr uint8_t udp = 17;
constexpr uint8_t icmp = 1;
constexpr uint8_t ip_in_ip = 94;
}  // namespace ip_protocol

constexpr uint8_t ip_version = 4;
constexpr size_t ip_header_length = 20;  ///< the fixed part; the options follow it
constexpr size_t ip_max_options = 40;
constexpr size_t ip_max_length = 65535;

struct ip_header {
  uint8_t version = ip_version;
  uint8_t tos = 0;
  uint16_t length = 0;  ///< of the whole datagram, header included
  uint16_t id = 0;
  uint16_t offset = 0;  ///< of the fragment, in bytes
  bool ce = false;      ///< the reserved top bit of the flags, carried through
  bool df = false;
  bool mf = false;
  uint8_t ttl = 0;
  uint8_t protocol = 0;
  uint16_t checksum = 0;  ///< as received, or to be written back as it stands
  uint32_t source = 0;
  uint32_t dest = 0;
  std::array<uint8_t, ip_max_options> options{};
  uint8_t optlen = 0;

  size_t header_length() const { return ip_header_length + optlen; }
};

/// Takes the header and its options off the packet. Nothing, and the packet as it was, when it is
/// shorter than its header or the header length field gives less than 20 bytes. No other field is
/// checked.
std::optional<ip_header> decode_ip_header(Packet& packet);

/// The fields of the fixed part of the header at the front of the packet, read where they stand: the
/// packet keeps them, and options are not read, so `optlen` is 0 whatever the header length field
/// says. Nothing when fewer than 20 bytes are there.
std::optional<ip_header> peek_ip_header(const Packet& packet);

enum class IpChecksum { compute, keep };
void encode_ip_header(const ip_header& header, Packet& packet, IpChecksum checksum = IpChecksum::compute);

/// The header length that the datagram at the front of the packet claims; 0 for an empty packet.
size_t peek_ip_header_length(const Packet& packet);

/// What the checksums of TCP and UDP cover besides their own bytes.
struct pseudo_header {
  uint32_t source = 0;
  uint32_t dest = 0;
  uint16_t protocol = 0;
  uint16_t length = 0;  ///< of the transport's header and data
};

/// The complemented ones-complement sum of the pseudo header, unless null, and of the packet's first
/// `length` bytes: 0 over bytes that hold their own correct checksum.
uint16_t compute_internet_checksum(const pseudo_header* pseudo, const Packet& packet,
                                   size_t length = SIZE_MAX);

/// Adds the carries back in until none is left.
constexpr uint16_t checksum_fold(uint64_t sum) {
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(sum);
}

}  // namespace mirt
