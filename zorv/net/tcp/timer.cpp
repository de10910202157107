#include <algorithm>

#include "zorv/net/tcp/engine.h"

namespace zorv {
namespace {

constexpr uint64_t shortest_timeout_ms = 500;
constexpr uint64_t longest_timeout_ms = INT32_MAX;
constexpr int most_doublings = 31;

uint64_t tcp_backoff_multiplier(const TCB& tcb) {
  const tcp_parameters& params = tcp_params(tcb);
  const int limit = std::max<int>(params.blimit, 0);
  if (params.timertype == TcpBackoff::linear) return static_cast<uint64_t>(std::min(tcb.backoff + 1, limit));
  return uint64_t{1} << std::min<int>({tcb.backoff, limit, most_doublings});
}

uint32_t retransmission_timeout(const TCB& tcb) {
  const uint64_t estimate = std::min(uint64_t{4} * tcb.mdev + tcb.srtt, longest_timeout_ms);
  uint64_t timeout = estimate * tcp_backoff_multiplier(tcb);
  if (const uint64_t maxwait = tcp_params(tcb).maxwait) timeout = std::min(timeout, maxwait);
  return static_cast<uint32_t>(std::clamp(timeout, shortest_timeout_ms, longest_timeout_ms));
}

void count_up(int16_t& count) {
  if (count < INT16_MAX) ++count;
}

}  // namespace

void tcp_arm_retransmission(TCB& tcb) {
  timer_set_ms(tcb.timer, retransmission_timeout(tcb));
  if (!timer_running(tcb.timer)) timer_start(tcb.timer);
}

void tcp_timer_fired(TCB& tcb) {
  timer_stop(tcb.timer);
  if (tcb.state == TcpState::time_wait) return tcp_finish(tcb, TcpCloseReason::normal);

  tcb.retran = true;
  const int retries = tcp_params(tcb).retries;
  if (retries != 0 && tcb.unanswered >= retries) return tcp_abort_connection(tcb);

  count_up(tcb.backoff);
  count_up(tcb.unanswered);
  tcb.snd.ptr = tcb.snd.una;
  tcp_slow_down(tcb);
  tcp_transmit(tcb);
}

}  // namespace zorv
