#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "mirt/kernel/core/packet.h"
#include "mirt/net/ip/ip_header.h"
#include "mirt/net/tcp/seq.h"

/// The TCP header (RFC 793) as TCP and the trace use it, and its codec.
namespace mirt {

constexpr size_t tcp_header_length = 20;  ///< the fixed part, which every segment has
constexpr size_t tcp_max_options = 40;    ///< what a data offset of 15 words leaves for options

/// The flags byte, CE first, as it is laid out on the wire.
struct TcpFlags {
  bool congest = false;  ///< 0x40: IP marked the datagram as met by congestion
  bool urg = false;      ///< 0x20
  bool ack = false;      ///< 0x10
  bool psh = false;      ///< 0x08
  bool rst = false;      ///< 0x04
  bool syn = false;      ///< 0x02
  bool fin = false;      ///< 0x01
};

/// A segment's header in host order, as decoded or as it is to be encoded.
struct tcp_header {
  uint16_t source = 0;  ///< port
  uint16_t dest = 0;    ///< port
  Seq seq;              ///< of the first byte, or of the SYN
  Seq ack;              ///< next expected of the receiver, when `flags.ack`
  TcpFlags flags;
  uint16_t window = 0;    ///< offered from `ack` on
  uint16_t checksum = 0;  ///< as received, or written as it stands without a pseudo header
  uint16_t urgent = 0;    ///< pointer; carried, never acted on
  uint16_t mss = 0;       ///< from the MSS option, 0 without one; sent only when `optlen` is 0
  std::array<uint8_t, tcp_max_options> options{};  ///< the option bytes, as received or to be sent
  uint8_t optlen = 0;                              ///< how many of `options` there are

  /// What the header takes on the wire, options included.
  size_t header_length() const;
};

/// Reads the header off the front of the packet, options and the MSS among them. Nothing, with the
/// packet left whole, when the packet is shorter than 20 bytes or than its data offset says, or the
/// data offset is below 20 bytes. The checksum is the caller's to check.
std::optional<tcp_header> decode_tcp_header(Packet& packet);

/// Writes the header in front of the segment's data. Given a pseudo header, the checksum is computed
/// over it and the first `pseudo->length` bytes of the segment; without one, `checksum` goes out as it is.
void encode_tcp_header(const tcp_header& header, Packet& packet, const pseudo_header* pseudo);

}  // namespace mirt
