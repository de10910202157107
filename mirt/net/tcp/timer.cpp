// The retransmission timer: its time from the round-trip estimates and the backoff, and its expiry.

#include <algorithm>

#include "mirt/kernel/core/clock.h"
#include "mirt/net/tcp/engine.h"
#include "mirt/release.h"

namespace mirt {
namespace {

/// The bounds of the retransmission time.
constexpr uint32_t rto_floor_ms = release::mirt4 ? 2000 : 500;
constexpr uint32_t rto_cap_irtts = release::mirt4 ? 5 : 3;

}  // namespace

uint32_t tcp_backoff_multiplier(uint16_t backoff) { return uint32_t{1} << std::min<uint16_t>(backoff, 31); }

void tcp_arm_timer(TCB& tcb) {
  const uint32_t rto = tcb.srtt + 4 * tcb.mdev;
  const uint32_t multiplier = tcp_backoff_multiplier(tcb.backoff);
  uint32_t ms = std::max(rto * multiplier, rto * (multiplier - 1));
  ms = std::min(ms, rto_cap_irtts * tcp_irtt);
  ms = std::max(ms, rto_floor_ms);
  timer_set_ms(tcb.timer, ms);
  if (!timer_running(tcb.timer)) timer_start(tcb.timer);
  if (!tcb.rtt_run) {
    tcb.rtt_run = true;
    tcb.rtt_time = clock_ms();
    tcb.rttseq = tcb.snd.ptr;
  }
}

void tcp_timer_fired(TCB& tcb) {
  timer_stop(tcb.timer);
  if (tcb.state == TcpState::time_wait) return tcp_finish(tcb, TcpReason::normal);

  tcb.retran = true;
  if (tcb.backoff < UINT16_MAX) ++tcb.backoff;
  if (tcb.tries < UINT16_MAX) ++tcb.tries;
  const long limit = tcb.state == TcpState::established ? 5L * tcp_retries : long{tcp_retries};
  if (tcp_retries > 0 && tcb.tries > limit) return tcp_finish(tcb, TcpReason::timeout);

  tcb.snd.ptr = tcb.snd.una;
  tcb.ssthresh = std::max<uint16_t>(tcb.cwind / 2, tcb.mss);
  tcb.cwind = tcb.mss;
  tcp_transmit(tcb);
}

}  // namespace mirt
