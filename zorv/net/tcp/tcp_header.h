#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "zorv/kernel/core/packet.h"
#include "zorv/net/ip/ip_header.h"
#include "zorv/net/tcp/seq.h"

/// TCP on the wire (RFC 793).
namespace zorv {

constexpr size_t tcp_header_length = 20;  ///< without options
constexpr size_t tcp_max_options = 40;

struct TcpFlags {
  bool congest = false;  ///< echoes the congestion bit of IP
  bool urg = false;
  bool ack = false;
  bool psh = false;
  bool rst = false;
  bool syn = false;
  bool fin = false;
};

struct tcp_header {
  uint16_t source_port = 0;
  uint16_t dest_port = 0;
  Seq seq;
  Seq ack;
  uint16_t wnd = 0;
  uint16_t checksum = 0;
  uint16_t up = 0;
  uint16_t mss = 0;  ///< 0 without that option; encoded only when there are no `options`
  TcpFlags flags;
  uint8_t optlen = 0;  ///< a multiple of 4
  std::array<uint8_t, tcp_max_options> options{};

  /// With the options, as it is encoded.
  size_t header_length() const;
};

/// Takes the header and its options off the packet. Nothing, and the packet as it was, when its length
/// nibble is below 5 or it is cut short. The checksum is not checked.
std::optional<tcp_header> decode_tcp_header(Packet& packet);

/// Puts the header in front of the data. Without a pseudo header, `checksum` is written as it stands.
void encode_tcp_header(const tcp_header& header, Packet& packet, const pseudo_header* pseudo);

}  // namespace zorv
