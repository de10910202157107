#include <algorithm>

#include "zorv/kernel/core/clock.h"
#include "zorv/net/ip/ip.h"
#include "zorv/net/tcp/engine.h"

namespace zorv {
namespace {

using enum TcpState;

void send_segment(const tcp_connection& conn, uint8_t tos, tcp_header header, Packet packet) {
  header.source_port = conn.local.port;
  header.dest_port = conn.remote.port;
  const pseudo_header pseudo{.source = conn.local.address,
                             .dest = conn.remote.address,
                             .protocol = ip_protocol::tcp,
                             .length = static_cast<uint16_t>(header.header_length() + packet.length())};
  encode_tcp_header(header, packet, &pseudo);
  ip_transmit(pseudo.source, pseudo.dest, ip_protocol::tcp, tos, 0, std::move(packet));
}

uint32_t in_flight(const TCB& tcb) { return tcb.snd.ptr - tcb.snd.una; }
bool syn_is_next(const TCB& tcb) { return !tcb.synack && tcb.snd.ptr == tcb.iss; }
bool fin_is_queued(const TCB& tcb) {
  return tcb.state == fin_wait_1 || tcb.state == closing || tcb.state == last_ack;
}

uint32_t usable_window(const TCB& tcb) {
  const uint32_t window = std::min(tcb.snd.wnd, tcb.cwind);
  const uint32_t sent = in_flight(tcb);
  if (window > sent) return window - sent;
  return sent == 0 ? 1 : 0;  // one byte probes a closed window
}

/// How many sequence numbers the next segment may take.
uint32_t next_segment_span(const TCB& tcb) {
  const uint32_t sent = in_flight(tcb);
  const uint32_t unsent = tcb.sndcnt - sent;
  const uint32_t span = std::min<uint32_t>({unsent, usable_window(tcb), tcb.mss});

  // A short segment waits for the answer to those in flight (Nagle), unless it is the very last.
  const bool is_last = tcb.state == fin_wait_1 && span == unsent;
  if (sent != 0 && span < tcb.mss && !is_last) return 0;

  if (!tcb.synack && !tcp_params(tcb).syndata) return syn_is_next(tcb) ? std::min(span, 1u) : 0;
  return span;
}

/// The segment at `snd.ptr`. It takes less than `span` when there is no memory to share all its data.
TcpSegment build_segment(const TCB& tcb, uint32_t span) {
  TcpSegment segment{.header = {.seq = tcb.snd.ptr, .ack = tcb.rcv.nxt, .wnd = tcb.rcv.wnd}};
  TcpFlags& flags = segment.header.flags;
  flags.congest = tcb.congest;
  flags.ack = tcb.state != syn_sent;
  if (span == 0) return segment;

  flags.syn = syn_is_next(tcb);
  if (flags.syn) segment.header.mss = tcp_params(tcb).mss;

  // The SYN and the FIN count in `sndcnt`, but have no byte in the queue.
  const uint32_t sent = in_flight(tcb);
  const bool reaches_end = sent + span == tcb.sndcnt;
  const bool fin = reaches_end && fin_is_queued(tcb);
  const uint32_t length = span - flags.syn - fin;
  const uint32_t offset = tcb.synack || sent == 0 ? sent : sent - 1;
  if (length > 0) segment.data = buf_dup_range(tcb.sndq, offset, length);

  const bool is_whole = segment.data.length() == length;
  flags.fin = fin && is_whole;
  flags.psh = reaches_end && is_whole && length > 0;
  return segment;
}

void advance(TCB& tcb, uint32_t span) {
  if (tcb.snd.ptr < tcb.snd.nxt) tcb.resent += std::min(span, tcb.snd.nxt - tcb.snd.ptr);
  tcb.snd.ptr += span;
  tcb.snd.nxt = std::max(tcb.snd.nxt, tcb.snd.ptr);
  if (!tcb.rtt_run) {
    tcb.rtt_run = true;
    tcb.rtt_time = msclock();
    tcb.rttseq = tcb.snd.ptr;
  }
}

}  // namespace

void tcp_transmit(TCB& tcb) {
  if (tcb.state == closed || tcb.state == listen) return;

  // After a pause the path is unknown again.
  if (!timer_running(tcb.timer) && msclock() - tcb.lastactive > tcb.srtt) tcb.cwind = tcb.mss;

  for (;;) {
    const uint32_t wanted = next_segment_span(tcb);
    const bool forced = std::exchange(tcb.force, false);
    if (wanted == 0 && !forced) return;

    TcpSegment segment = build_segment(tcb, wanted);
    const uint32_t span = segment.span();
    if (wanted > 0) tcp_arm_retransmission(tcb);
    if (span > 0) advance(tcb, span);
    if (span > 0 || forced) {
      ++tcp_mib[tcb.retran ? TcpMib::retrans_segs : TcpMib::out_segs];
      send_segment(tcb.conn, tcb.tos, segment.header, std::move(segment.data));
    }
    if (span < wanted) return;  // memory is short: the timer brings the rest
  }
}

void tcp_send_reset_reply(const tcp_connection& conn, uint8_t tos, const tcp_header& received) {
  if (received.flags.rst) return;
  tcp_header reset{.flags = {.congest = received.flags.congest, .rst = true}};
  if (received.flags.ack) {
    reset.seq = received.ack;
  } else {
    reset.flags.ack = true;
    reset.ack = received.seq + received.flags.syn;
  }
  ++tcp_mib[TcpMib::out_rsts];
  send_segment(conn, tos, reset, {});
}

}  // namespace zorv
