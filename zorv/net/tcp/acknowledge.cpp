#include <algorithm>

#include "zorv/kernel/core/clock.h"
#include "zorv/net/tcp/engine.h"
#include "zorv/net/tcp/round_trip.h"

namespace zorv {
namespace {

/// So many duplicate acknowledgements mean that a segment was lost, not merely overtaken (RFC 2001).
constexpr uint16_t loss_dupacks = 3;

uint16_t saturated(uint32_t value) { return static_cast<uint16_t>(std::min<uint32_t>(value, UINT16_MAX)); }

void update_send_window(TCB& tcb, const tcp_header& header) {
  const bool is_newer = header.seq > tcb.snd.wl1 || (header.seq == tcb.snd.wl1 && header.ack >= tcb.snd.wl2);
  if (!is_newer) return;
  // The peer has thrown away the probe of its closed window.
  if (tcb.snd.wnd == 0 && header.wnd != 0) tcb.snd.ptr = tcb.snd.una;
  tcb.snd.wnd = header.wnd;
  tcb.snd.wl1 = header.seq;
  tcb.snd.wl2 = header.ack;
}

void fast_retransmit(TCB& tcb) {
  const Seq resume_at = std::exchange(tcb.snd.ptr, tcb.snd.una);
  tcp_slow_down(tcb);
  tcp_transmit(tcb);
  tcb.snd.ptr = resume_at;
  tcb.cwind = saturated(tcb.ssthresh + uint32_t{loss_dupacks} * tcb.mss);
}

void take_duplicate_ack(TCB& tcb) {
  tcb.dupacks = saturated(tcb.dupacks + 1u);
  if (tcb.dupacks == loss_dupacks) {
    fast_retransmit(tcb);
  } else if (tcb.dupacks > loss_dupacks) {
    // Each one stands for a segment that has left the network.
    tcb.cwind = saturated(uint32_t{tcb.cwind} + tcb.mss);
  }
}

void open_congestion_window(TCB& tcb, uint32_t acked) {
  if (tcb.dupacks >= loss_dupacks) tcb.cwind = std::min(tcb.cwind, tcb.ssthresh);
  tcb.dupacks = 0;
  if (tcb.cwind >= tcb.snd.wnd || tcb.retran) return;

  const uint32_t mss = tcb.mss;
  const uint32_t growth = tcb.cwind < tcb.ssthresh ? std::min(acked, mss) : mss * mss / tcb.cwind;
  tcb.cwind = std::min(saturated(tcb.cwind + growth), tcb.snd.wnd);
}

void measure_round_trip(TCB& tcb, Seq ack) {
  if (!tcb.rtt_run || ack < tcb.rttseq) return;
  tcb.rtt_run = false;
  // Nobody knows which copy of a retransmitted segment was answered (Karn).
  if (tcb.retran) return;
  tcp_sample_rtt(tcb, msclock() - tcb.rtt_time);
  tcb.backoff = tcb.unanswered = 0;
}

/// Returns how many of the acknowledged sequence numbers were not the SYN's.
uint32_t release_acknowledged(TCB& tcb, Seq ack) {
  uint32_t acked = ack - tcb.snd.una;
  tcb.sndcnt -= acked;
  tcb.snd.una = ack;
  tcb.snd.ptr = std::max(tcb.snd.ptr, ack);
  if (!std::exchange(tcb.synack, true)) --acked;
  buf_discard(tcb.sndq, acked);
  return acked;
}

void restart_timer(TCB& tcb) {
  if (tcb.snd.una != tcb.snd.nxt) return timer_start(tcb.timer);
  timer_stop(tcb.timer);
  tcb.lastactive = msclock();
}

}  // namespace

void tcp_slow_down(TCB& tcb) {
  tcb.ssthresh = std::max<uint16_t>(tcb.cwind / 2, tcb.mss);
  tcb.cwind = tcb.mss;
}

void tcp_process_ack(TCB& tcb, const TcpSegment& segment) {
  const Seq ack = segment.header.ack;
  const bool is_current = ack.within(tcb.snd.una, tcb.snd.nxt);
  if (!is_current && ack >= tcb.snd.una) {
    tcb.force = true;  // it acknowledges what was never sent
    return;
  }
  update_send_window(tcb, segment.header);
  if (!is_current) return;

  // A probe that is answered proves the peer alive, so it does not count toward giving up.
  if (segment.header.wnd == 0) tcb.unanswered = 0;

  if (ack == tcb.snd.una) {
    if (segment.span() == 0) take_duplicate_ack(tcb);
    return;
  }
  open_congestion_window(tcb, ack - tcb.snd.una);
  measure_round_trip(tcb, ack);
  const uint32_t acked = release_acknowledged(tcb, ack);
  restart_timer(tcb);
  tcb.retran = false;
  if (acked > 0 && (tcb.state == TcpState::established || tcb.state == TcpState::close_wait)) {
    tcp_report_room(tcb);
  }
}

}  // namespace zorv
