#include <algorithm>

#include "zorv/kernel/core/clock.h"
#include "zorv/net/ax25/lapb.h"
#include "zorv/net/smoothing.h"

namespace zorv {
namespace {

constexpr int64_t longest_timer_ms = INT32_MAX;
constexpr int busy_peer_factor = 4;

/// Never 0, which would switch the timer off and leave the link waiting for ever.
void set_t1(AXCB& link, int64_t ms) {
  timer_set_ms(link.t1, static_cast<uint32_t>(std::clamp<int64_t>(ms, 1, longest_timer_ms)));
}

void set_t1_within_maxwait(AXCB& link, int64_t ms) {
  const uint32_t maxwait = ax25_params_of(*link.iface).maxwait;
  set_t1(link, maxwait == 0 ? ms : std::min<int64_t>(ms, maxwait));
}

int64_t backed_off_t1(const AXCB& link) {
  const ax25_params& params = ax25_params_of(*link.iface);
  const int64_t current = timer_duration_ms(link.t1);
  if (params.timertype == T1Backoff::original) return int64_t{2} * link.srtt;
  if (link.retries >= 32 || (uint32_t{1} << link.retries) >= params.blimit) return current;
  return current + (params.timertype == T1Backoff::linear ? link.srtt : current);
}

void give_up(AXCB& link) {
  if (ax25_is_up(link)) ax25_send_control(link, CmdRsp::response, FrameType::dm, true);
  ax25_end_link(link, Ax25Reason::timeout);
}

void start_recovery(AXCB& link) {
  ax25_poll(link);
  ax25_set_state(link, Ax25State::recovery);
}

}  // namespace

void ax25_reset_round_trip(AXCB& link) {
  link.srtt = ax25_params_of(*link.iface).irtt;
  link.mdev = 0;
  set_t1(link, int64_t{2} * link.srtt);
}

void ax25_sample_round_trip(AXCB& link) {
  smooth_round_trip(link.srtt, link.mdev, msclock() - link.rtt_time);
  set_t1_within_maxwait(link, link.srtt + int64_t{4} * link.mdev);
}

void ax25_set_idle_limit(AXCB& link, uint32_t seconds) {
  timer_set_ms(link.t4, static_cast<uint32_t>(std::min(int64_t{1000} * seconds, longest_timer_ms)));
}

void ax25_t1_expired(AXCB& link) {
  if (link.state == Ax25State::disconnected || link.state == Ax25State::listening) return;
  link.retransmitted = true;
  ++link.retries;
  set_t1_within_maxwait(link, backed_off_t1(link) * (link.remote_busy ? busy_peer_factor : 1));

  if (link.retry_limit != 0 && link.retries > link.retry_limit) {
    give_up(link);
  } else if (ax25_is_up(link)) {
    start_recovery(link);
  } else {
    const FrameType request = link.state == Ax25State::conn_pending ? FrameType::sabm : FrameType::disc;
    ax25_send_control(link, CmdRsp::command, request, true);
    timer_start(link.t1);
  }
}

void ax25_t3_expired(AXCB& link) {
  if (link.version != 2 || link.state != Ax25State::connected) return;
  link.retries = 0;
  start_recovery(link);
}

void ax25_t4_expired(AXCB& link) {
  if (ax25_is_up(link)) ax25_disconnect(link);
}

}  // namespace zorv
