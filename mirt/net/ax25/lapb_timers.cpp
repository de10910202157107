// The timers of a link, and its recovery when T1 runs out.

#include <algorithm>

#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/net/ax25/ax25.h"
#include "platform/clock.h"

namespace mirt {
namespace {

constexpr uint32_t t1_floor_ms = 2000;

void set_t1_ms(AXCB& link, int64_t ms) {
  const int64_t cap = 3000 * static_cast<int64_t>(ax25_link_params(link).t1);
  ms = std::min(ms, cap);
  ms = std::max<int64_t>(ms, t1_floor_ms);
  timer_set_ms(link.t1, static_cast<uint32_t>(ms));
}

/// The link has had its retries and is dropped, with the reason "Timeout".
void give_up(AXCB& link) {
  link.reason = Ax25Reason::timeout;
  ax25_set_state(link, Ax25State::disconnected);
}

/// The SABM again. The far leg of a relayed connection whose near leg still waits sends none: the
/// near leg's own repeated SABMs drive new ones.
void t1_while_connecting(AXCB& link) {
  if (link.peer && link.peer->state == Ax25State::disconnected) {
    if (link.retries > 2) return give_up(link);
    return timer_start(link.t1);
  }
  if (link.retries > ax25_link_params(link).retries) return give_up(link);
  ax25_send_control(link, Ax25Type::sabm, ax25_flags::command_poll);
}

void t1_while_disconnecting(AXCB& link) {
  if (link.retries <= ax25_link_params(link).retries / 2) {
    return ax25_send_control(link, Ax25Type::disc, ax25_flags::command_poll);
  }
  ax25_dama_follow(link, false);
  give_up(link);
}

/// A poll: the oldest outstanding frame again when it is short, else the supervisory frame. A DAMA
/// link sends nothing, since the master polls.
void t1_while_connected(AXCB& link) {
  const ax25_params& params = ax25_link_params(link);
  if (link.retries > 2 * params.retries) {
    ax25_dama_follow(link, false);
    return give_up(link);
  }
  if (ax25_is_dama(link)) return;
  // The frame's length less its protocol identifier is the data that it carries.
  if (!link.polling && link.peer_busy_since == 0 && link.unack > 0 &&
      link.resend_queue.front().length() - 1 <= params.pthresh) {
    return ax25_resend(link, 0, ax25_flags::command_poll);
  }
  ax25_send_supervisory(link, ax25_flags::command_poll);
}

}  // namespace

void ax25_cb_init_timers(AXCB& link) {
  if (!link.interface) return;
  const ax25_params& params = ax25_link_params(link);
  timer_set_ms(link.t1, seconds_to_ms(params.t1));
  timer_set_ms(link.t2, seconds_to_ms(params.t2));
  timer_set_ms(link.t3, seconds_to_ms(params.t3));
  timer_set_ms(link.t4, seconds_to_ms(params.t4));
  timer_set_ms(link.t5, seconds_to_ms(params.t5));
  link.t1.function = [&link] { ax25_t1_expired(link); };
  link.t2.function = [&link] { ax25_t2_expired(link); };
  link.t3.function = [&link] { ax25_t3_expired(link); };
  link.t4.function = [&link] { ax25_t4_expired(link); };
  link.t5.function = [&link] { ax25_t5_expired(link); };
  ax25_t6_init(link, params);
}

void ax25_t1_from_rtt(AXCB& link) {
  set_t1_ms(link, static_cast<int64_t>(link.srt) + 4 * static_cast<int64_t>(link.mdev));
}

void ax25_t1_backoff(AXCB& link) {
  set_t1_ms(link, (static_cast<int64_t>(timer_duration_ms(link.t1)) * 5 + 2) / 4);
}

void ax25_t1_expired(AXCB& link) {
  ax25_t1_backoff(link);
  link.window = 1;
  ++link.retries;
  switch (link.state) {
    case Ax25State::conn_pending: return t1_while_connecting(link);
    case Ax25State::disc_pending: return t1_while_disconnecting(link);
    case Ax25State::connected: return t1_while_connected(link);
    default: return;
  }
}

void ax25_t2_expired(AXCB& link) { ax25_send_supervisory(link, ax25_flags::response); }

void ax25_t3_expired(AXCB& link) {
  if (timer_running(link.t1) || link.state != Ax25State::connected) return;
  if (ax25_link_params(link).t3disc) {
    ax25_close(&link);
  } else if (!ax25_is_dama(link)) {
    ax25_send_supervisory(link, ax25_flags::command_poll);
  }
}

void ax25_t4_expired(AXCB& link) {
  if (link.polling || ax25_is_dama(link)) return;
  ax25_send_supervisory(link, ax25_flags::command_poll);
}

void ax25_t5_expired(AXCB& link) { ax25_send_iframes(link, true); }

}  // namespace mirt
