// Packets too long for one I frame: cut into segments to be sent, and put together again from the
// segments that come for the node itself.

#include "mirt/net/ax25/segment.h"

#include <algorithm>

#include "mirt/kernel/iface/iface.h"
#include "mirt/net/arp/arp.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/ip/ip.h"

namespace mirt {
namespace {

constexpr size_t most_segments = 128;

void dispatch_locally(iface& interface, int pid, Packet packet) {
  if (pid == ax25_pid::ip) handle_ip_datagram(&interface, &interface, std::move(packet), false);
  if (pid == ax25_pid::arp) handle_arp_packet(interface, std::move(packet));
}

/// The next segment of a packet being put together; any other frame ends the packet unfinished.
void continue_segments(AXCB& link, iface& interface, int pid, Packet frame) {
  std::array<uint8_t, 1> header{};
  const bool next = pid == ax25_pid::segment && buf_peek(frame, header) == 1 &&
                    (header[0] & ax25_segment_remaining) + 1 == link.segments_expected;
  if (!next) {
    link.segment_chain = {};
    link.segments_expected = 0;
    return;
  }
  buf_discard(frame, 1);
  buf_append(link.segment_chain, std::move(frame));
  link.segments_expected = header[0] & ax25_segment_remaining;
  if (link.segments_expected != 0) return;
  ax25_consume_locally(link, interface, std::exchange(link.segment_chain, {}));
}

/// A first segment starts a packet; a later one without its first is dropped.
void start_segments(AXCB& link, iface& interface, Packet frame) {
  const int header = buf_pull_byte(frame);
  if (header < 0 || (header & ax25_segment_first) == 0) return;
  if ((header & ax25_segment_remaining) == 0) {
    ax25_consume_locally(link, interface, std::move(frame));
    return;
  }
  link.segment_chain = std::move(frame);
  link.segments_expected = static_cast<uint16_t>(header & ax25_segment_remaining);
}

}  // namespace

std::optional<PacketQueue> ax25_segment(Packet packet, size_t paclen) {
  PacketQueue result;
  const size_t length = packet.length();
  if (length <= paclen + 1) {
    result.push_back(std::move(packet));
    return result;
  }
  if (paclen < 3) return std::nullopt;
  const size_t size = paclen - 2;
  const size_t count = (length - 1) / size + 1;
  if (count > most_segments) return std::nullopt;
  for (size_t n = 0; n < count; ++n) {
    const size_t offset = n * size;
    const size_t piece = std::min(size, length - offset);
    Packet segment = buf_dup_range(packet, offset, piece);
    if (!segment || segment.length() != piece) return std::nullopt;
    MutableBytes header = buf_push_header(segment, 2);
    header[0] = ax25_pid::segment;
    header[1] = static_cast<uint8_t>((count - 1 - n) | (n == 0 ? ax25_segment_first : 0));
    result.push_back(std::move(segment));
  }
  return result;
}

void ax25_consume_locally(AXCB& link, iface& interface, Packet frame) {
  const int pid = buf_pull_byte(frame);
  if (link.segments_expected != 0) {
    continue_segments(link, interface, pid, std::move(frame));
  } else if (pid == ax25_pid::segment) {
    start_segments(link, interface, std::move(frame));
  } else {
    dispatch_locally(interface, pid, std::move(frame));
  }
}

}  // namespace mirt
