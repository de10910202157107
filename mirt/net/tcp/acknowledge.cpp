// Acknowledgements: the send window, congestion control and the round-trip time.

#include <algorithm>

#include "mirt/kernel/core/clock.h"
#include "mirt/net/tcp/engine.h"
#include "mirt/net/tcp/round_trip.h"

namespace mirt {
namespace {

/// So many duplicate acknowledgements say that a segment was lost, not merely overtaken.
constexpr int16_t loss_dupacks = 3;

uint16_t saturated(uint32_t value) { return static_cast<uint16_t>(std::min<uint32_t>(value, UINT16_MAX)); }

void update_send_window(TCB& tcb, const tcp_header& segment) {
  if (!(segment.seq > tcb.snd.wl1 || (segment.seq == tcb.snd.wl1 && segment.ack >= tcb.snd.wl2))) return;
  // The peer threw the probes of its closed window away: they go again.
  if (tcb.snd.wnd == 0 && segment.window != 0) tcb.snd.ptr = tcb.snd.una;
  tcb.snd.wnd = segment.window;
  tcb.snd.wl1 = segment.seq;
  tcb.snd.wl2 = segment.ack;
}

void take_duplicate(TCB& tcb) {
  if (tcb.dupacks < INT16_MAX) ++tcb.dupacks;
  if (tcb.dupacks == loss_dupacks) {
    tcb.ssthresh = std::max<uint16_t>(tcb.cwind / 2, tcb.mss);
    const Seq resume = std::exchange(tcb.snd.ptr, tcb.snd.una);
    tcb.cwind = tcb.mss;
    tcp_transmit(tcb);
    tcb.snd.ptr = resume;
    tcb.cwind = saturated(tcb.ssthresh + uint32_t{3} * tcb.mss);
  } else if (tcb.dupacks > loss_dupacks) {
    // Each stands for a segment that has left the network.
    tcb.cwind = saturated(uint32_t{tcb.cwind} + tcb.mss);
  }
}

void open_congestion_window(TCB& tcb, uint32_t acked) {
  if (tcb.cwind >= tcb.snd.wnd || tcb.retran) return;
  const uint32_t mss = tcb.mss;
  uint32_t growth = tcb.cwind < tcb.ssthresh ? std::min(mss, acked) : mss * mss / tcb.cwind;
  growth = std::min<uint32_t>({growth, uint32_t{UINT16_MAX} - tcb.cwind, uint32_t{tcb.snd.wnd} - tcb.cwind});
  tcb.cwind = static_cast<uint16_t>(tcb.cwind + growth);
}

void measure_round_trip(TCB& tcb, Seq ack) {
  if (!tcb.rtt_run || ack < tcb.rttseq) return;
  tcb.rtt_run = false;
  // Which copy of a segment sent twice was answered, nobody knows.
  if (tcb.retran) return;
  const uint32_t rtt = clock_ms() - tcb.rtt_time;
  smooth_round_trip(tcb.srtt, tcb.mdev, rtt);
  rtt_cache_update(tcb.conn.remote.address, rtt);
  tcb.backoff = 0;
  tcb.tries = 0;
}

/// Moves the left edge of the send window to the acknowledgment and drops the data that it covers, the SYN's
/// sequence number aside; gives the number of data bytes dropped. The timer runs on while anything is
/// unacknowledged.
uint32_t drop_acknowledged(TCB& tcb, Seq ack, uint32_t acked) {
  tcb.sndcnt -= std::min(acked, tcb.sndcnt);
  tcb.snd.una = ack;
  if (!tcb.synack) {
    tcb.synack = true;
    --acked;
  }
  buf_discard(tcb.sndq, acked);
  timer_stop(tcb.timer);
  if (tcb.snd.una == tcb.snd.nxt) {
    tcb.lastactive = clock_ms();
  } else {
    timer_start(tcb.timer);
  }
  if (tcb.snd.ptr < tcb.snd.una) tcb.snd.ptr = tcb.snd.una;
  tcb.retran = false;
  return acked;
}

}  // namespace

void tcp_process_ack(TCB& tcb, const tcp_header& segment, uint32_t length) {
  const Seq ack = segment.ack;
  if (ack > tcb.snd.nxt) {
    tcb.force = true;
    return;
  }
  update_send_window(tcb, segment);
  // A peer that answers the probes of its closed window is there, however long the reader pauses.
  if (segment.window == 0) tcb.tries = 0;

  if (ack <= tcb.snd.una) {
    if (ack == tcb.snd.una && length == 0 && !segment.flags.syn && !segment.flags.fin) take_duplicate(tcb);
    return;
  }
  if (tcb.dupacks >= loss_dupacks && tcb.cwind > tcb.ssthresh) tcb.cwind = tcb.ssthresh;
  tcb.dupacks = 0;
  uint32_t acked = ack - tcb.snd.una;
  open_congestion_window(tcb, acked);
  measure_round_trip(tcb, ack);

  acked = drop_acknowledged(tcb, ack, acked);
  if (acked > 0 && (tcb.state == TcpState::established || tcb.state == TcpState::close_wait) &&
      tcb.t_upcall) {
    const long room = long{tcb.window} - long{tcb.sndcnt};
    tcb.t_upcall(tcb, static_cast<int>(std::max(room, 0L)));
  }
}

}  // namespace mirt
