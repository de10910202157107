// Sending: what the windows allow, and SYN and FIN in their places.

#include <algorithm>

#include "mirt/kernel/core/clock.h"
#include "mirt/net/ip/ip.h"
#include "mirt/net/tcp/engine.h"

namespace mirt {
namespace {

using enum TcpState;

/// Whether our FIN is on the send queue's end: the user closed.
bool has_queued_fin(const TCB& tcb) {
  return tcb.state == fin_wait_1 || tcb.state == closing || tcb.state == last_ack;
}

/// How many sequence numbers the windows leave for the next segment: a closed window with nothing in
/// flight gets a probe of one.
uint32_t usable_window(const TCB& tcb, uint32_t sent) {
  const uint32_t usable = std::min(tcb.snd.wnd, tcb.cwind);
  if (usable > sent) return usable - sent;
  return usable == 0 && sent == 0 ? 1 : 0;
}

/// The sequence numbers that the next segment carries, at most one mss: 0 when it should wait.
uint32_t next_segment_size(const TCB& tcb, uint32_t sent) {
  const uint32_t unsent = tcb.sndcnt > sent ? tcb.sndcnt - sent : 0;
  uint32_t size = std::min({unsent, usable_window(tcb, sent), uint32_t{tcb.mss}});
  // Nagle: a small segment waits while data is in flight, but for the last one after a close.
  if (sent > 0 && size < tcb.mss && !(tcb.state == fin_wait_1 && size == unsent)) size = 0;
  // Until our SYN is acknowledged it goes alone, unless data may ride on it.
  if (!tcb.synack && !tcp_syndata) size = tcb.snd.ptr == tcb.iss ? std::min<uint32_t>(size, 1) : 0;
  return size;
}

/// A segment on its way out: `size` counts its SYN and FIN, `dsize` only its data.
struct Outgoing {
  tcp_header header;
  Packet data;
  uint32_t size = 0;
  uint32_t dsize = 0;
  bool memory_short = false;  ///< the data could not all be copied
};

/// The header of a segment from `snd.ptr`, with our SYN while it is not acknowledged.
tcp_header header_at_send_pointer(const TCB& tcb) {
  tcp_header header{.source = tcb.conn.local.port, .dest = tcb.conn.remote.port};
  header.flags.ack = tcb.state != syn_sent;
  header.flags.congest = tcb.congest;
  header.seq = tcb.snd.ptr;
  header.ack = tcb.rcv.nxt;
  header.window = tcb.rcv.wnd;
  return header;
}

/// The SYN, the data from the send queue and the FIN of a segment of `size` sequence numbers.
Outgoing make_segment(const TCB& tcb, uint32_t sent, uint32_t size) {
  Outgoing out{.header = header_at_send_pointer(tcb), .size = size, .dsize = size};
  tcp_header& header = out.header;
  if (!tcb.synack && tcb.snd.ptr == tcb.iss && size > 0) {
    header.flags.syn = true;
    --out.dsize;
    header.mss = tcp_mss;
  }
  if (out.dsize == 0) return out;
  // The FIN is the last sequence number that the user's close queued.
  if (has_queued_fin(tcb) && sent + size == tcb.sndcnt) {
    header.flags.fin = true;
    --out.dsize;
  }
  const uint32_t offset = sent - (!tcb.synack && sent > 0 ? 1 : 0);
  if (out.dsize > 0) {
    out.data = buf_dup_range(tcb.sndq, offset, out.dsize);
    if (out.data.length() < out.dsize) {
      // Memory is short: what was copied goes, and the timer brings the rest. A FIN now would end the
      // stream early.
      out.dsize = static_cast<uint32_t>(out.data.length());
      header.flags.fin = false;
      out.size = out.dsize + header.flags.syn;
      out.memory_short = true;
    }
  }
  header.flags.psh = out.dsize > 0 && sent + out.size == tcb.sndcnt;
  return out;
}

/// Moves `snd.ptr` past the segment, counting what goes again, and `snd.nxt` with it when it is ahead.
void advance_send_pointer(TCB& tcb, uint32_t size) {
  if (tcb.snd.ptr < tcb.snd.nxt) tcb.resent += std::min(size, tcb.snd.nxt - tcb.snd.ptr);
  tcb.snd.ptr += size;
  if (tcb.snd.ptr > tcb.snd.nxt) tcb.snd.nxt = tcb.snd.ptr;
}

/// Checksums the segment and hands it to IP; one that holds sequence numbers starts the timer.
void send_segment(TCB& tcb, Outgoing& out) {
  const auto length = static_cast<uint16_t>(out.header.header_length() + out.dsize);
  const pseudo_header pseudo{tcb.conn.local.address, tcb.conn.remote.address, ip_protocol::tcp, length};
  encode_tcp_header(out.header, out.data, &pseudo);
  if (out.size > 0) tcp_arm_timer(tcb);
  ++tcp_mib[tcb.retran ? TcpMib::retrans_segs : TcpMib::out_segs];
  ip_transmit(tcb.conn.local.address, tcb.conn.remote.address, ip_protocol::tcp, tcb.tos, 0,
              std::move(out.data), length);
}

}  // namespace

void tcp_transmit(TCB& tcb) {
  if (tcb.state == closed || tcb.state == listen) return;
  for (;;) {
    const uint32_t sent = tcb.snd.ptr - tcb.snd.una;
    // After a quiet spell the congestion window starts again from one segment.
    if (!timer_running(tcb.timer) && clock_ms() - tcb.lastactive > tcb.srtt) tcb.cwind = tcb.mss;
    const uint32_t size = next_segment_size(tcb, sent);
    if (size == 0 && !tcb.force) return;
    tcb.force = false;

    Outgoing segment = make_segment(tcb, sent, size);
    advance_send_pointer(tcb, segment.size);
    send_segment(tcb, segment);
    if (segment.memory_short) {
      // Trying again now would only come out as short.
      if (!timer_running(tcb.timer)) timer_start(tcb.timer);
      return;
    }
  }
}

}  // namespace mirt
