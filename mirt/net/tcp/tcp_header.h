#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "mirt/kernel/core/packet.h"
#include "mirt/net/ip/ip_header.h"
#include "mirt/net/tcp/seq.h"

/// TCP on the wire (RFC 793).
namespace mirt {

constexpr size_t tcp_header_length = 20;  ///< without options
constexpr size_t tcp_max_options = 40;

struct TcpFlags {
  bool congest = false;  ///< bit 0x40, which carries the CE mark of IP
  bool urg = false;
  bool ack = false;
  bool psh = false;
  bool rst = false;
  bool syn = false;
  bool fin = false;
};

struct tcp_header {
  uint16_t source = 0;
  uint16_t dest = 0;
  Seq seq;
  Seq ack;
  TcpFlags flags;
  uint16_t wnd = 0;
  uint16_t checksum = 0;
  uint16_t up = 0;
  uint16_t mss = 0;    ///< 0 without that option; encoded only when there are no `options`
  uint8_t optlen = 0;  ///< of `options`, as received or to be sent as they stand
  std::array<uint8_t, tcp_max_options> options{};

  /// With the options, as it is encoded.
  size_t header_length() const;
};

/// Takes the header and its options off the packet. Nothing, and the packet as it was, when its data
/// offset is below 20 bytes or the packet is cut short. The checksum is not checked.
std::optional<tcp_header> decode_tcp_header(Packet& packet);

/// Puts the header in front of the data. With a pseudo header the checksum is computed over it and the
/// pseudo header's length of bytes; without one, `checksum` is written as it stands.
void encode_tcp_header(const tcp_header& header, Packet& packet, const pseudo_header* pseudo);

}  // namespace mirt
