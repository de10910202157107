/*
 * Splits a long packet into counted segments for sending, and joins them again on receipt. A
 * segment's header holds a PID that marks it and the number of segments still to follow, with a
 * flag on the first. The receiving side keeps the partial packet and the count in the link between
 * calls.
 */
#include "zorv/net/ax25/segment.h"

#include <algorithm>

namespace zorv {

PacketQueue ax25_segment(Packet packet, size_t paclen) {
  PacketQueue frames;
  // The length includes the packet's PID, which `paclen` does not count, hence the 1.
  if (packet.length() <= paclen + 1) {
    frames.push_back(std::move(packet));
    return frames;
  }

  // With a `paclen` of 256 a piece is 254 bytes. A packet of 600 bytes then has 599 / 254 = 2
  // following the first: pieces of 254, 254 and 92 bytes, counted 2, 1, 0.
  const size_t piece = paclen - segment_overhead;
  size_t following = (packet.length() - 1) / piece;
  if (following > segment_remaining) return {};

  for (size_t offset = 0; offset < packet.length(); offset += piece, --following) {
    Packet segment = buf_dup_range(packet, offset, piece);
    // A copy that came out short gives up the whole packet, since the receiver could not complete
    // it.
    if (segment.length() < std::min(piece, packet.length() - offset)) return {};
    const MutableBytes header = buf_push_header(segment, segment_overhead);
    header[0] = ax25_pid::segment;
    header[1] = static_cast<uint8_t>(offset == 0 ? following | segment_first : following);
    frames.push_back(std::move(segment));
  }
  return frames;
}

Packet ax25_reassemble(AXCB& link, Packet frame) {
  std::array<uint8_t, segment_overhead> header;
  if (buf_peek(frame, header) < header.size()) return {};
  const bool is_segment = header[0] == ax25_pid::segment;
  const uint8_t following = header[1] & segment_remaining;

  if (link.segments_left == 0) {
    if (!is_segment) return frame;
    if (!(header[1] & segment_first)) return {};
  } else if (!is_segment || following != link.segments_left - 1) {
    // A gap, a repeat or an ordinary frame in the middle of a packet loses both the partial packet
    // and this frame.
    link.reasm = {};
    link.segments_left = 0;
    return {};
  }

  buf_discard(frame, segment_overhead);
  buf_append(link.reasm, std::move(frame));
  link.segments_left = following;
  return following == 0 ? std::move(link.reasm) : Packet();
}

}  // namespace zorv
