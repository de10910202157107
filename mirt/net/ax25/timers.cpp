// The sending side of a link: its frames, its timers, the window, recovery and every change of state.

#include <algorithm>

#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/release.h"
#include "platform/clock.h"

namespace mirt {
namespace {

constexpr uint32_t t1_floor_ms = 2000;

const ax25_params& params_of(const AXCB& link) {
  const ax25_params* params = ax25_params_of(link.interface.get());
  return params ? *params : ax25_default_params;
}

bool is_dama(const AXCB& link) { return !release::mirt4 && link.dama; }

void set_t1_ms(AXCB& link, int64_t ms) {
  const int64_t cap = 3000 * static_cast<int64_t>(params_of(link).t1);
  ms = std::min(ms, cap);
  ms = std::max<int64_t>(ms, t1_floor_ms);
  timer_set_ms(link.t1, static_cast<uint32_t>(ms));
}

}  // namespace

void ax25_cb_init_timers(AXCB& link) {
  if (!link.interface) return;
  const ax25_params& params = params_of(link);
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
  if constexpr (!release::mirt4) {
    timer_set_ms(link.t6, seconds_to_ms(params.t6));
    link.t6.function = [&link] { ax25_t6_expired(link); };
  }
}

void ax25_t1_from_rtt(AXCB& link) {
  set_t1_ms(link, static_cast<int64_t>(link.srt) + 4 * static_cast<int64_t>(link.mdev));
}

void ax25_t1_backoff(AXCB& link) {
  set_t1_ms(link, (static_cast<int64_t>(timer_duration_ms(link.t1)) * 5 + 2) / 4);
}

int ax25_send_space(const AXCB& link) {
  if ((link.state != ax25_conn_pending && link.state != ax25_connected) || link.closed) return -1;
  const int64_t first =
      link.send_queue.empty() ? 0 : static_cast<int64_t>(link.send_queue.front().data.length());
  const int64_t space =
      static_cast<int64_t>(params_of(link).paclen) * (static_cast<int64_t>(link.window) - link.unack) -
      first + 1;
  return static_cast<int>(std::clamp<int64_t>(space, 0, INT32_MAX));
}

bool ax25_recv_busy(const AXCB& link) {
  if (link.peer) return ax25_send_space(*link.peer) <= 0;
  const size_t first = link.receive_queue.empty() ? 0 : link.receive_queue.front().data.length();
  return first >= params_of(link).window;
}

void ax25_send_control(AXCB& link, uint8_t type, int flags, Packet data) {
  ax25_path path = link.path;
  if (flags & ax25_flags::dest_c) path.address(0)[6] |= ax25_ssid::c_bit;
  if (flags & ax25_flags::source_c) path.address(1)[6] |= ax25_ssid::c_bit;
  uint8_t control = type;
  if (type == ax25_ctl::i) {
    control |= static_cast<uint8_t>(link.vs << 1);
    link.vs = (link.vs + 1) & 7;
  }
  if ((type & 3) != 3) {
    control |= static_cast<uint8_t>(link.vr << 5);
    timer_stop(link.t2);
  }
  if (flags & ax25_flags::poll_final) control |= ax25_ctl::pf;

  if (type == ax25_ctl::rr || type == ax25_ctl::rej || type == ax25_ctl::ua) link.rnr_sent = false;
  if (type == ax25_ctl::rnr) link.rnr_sent = true;
  if (type == ax25_ctl::rej) link.rej_sent = true;
  if (flags == ax25_flags::command_poll) link.polling = true;

  if (type == ax25_ctl::i || flags == ax25_flags::command_poll) timer_start(link.t1);
  if (type == ax25_ctl::i) {
    timer_start(link.t3);
    if constexpr (!release::mirt4) timer_start(link.t6);
  }
  if (!data) data = buf_alloc_wait(0, path.length + 1);
  ax25_frame_output(&link, ax25_encode(path, control, std::move(data)));
}

void ax25_send_supervisory(AXCB& link, int flags) {
  uint8_t type = ax25_ctl::rr;
  if (ax25_recv_busy(link)) {
    type = ax25_ctl::rnr;
  } else if (std::any_of(link.slots.begin(), link.slots.end(),
                         [](const Packet& held) { return bool(held); })) {
    type = link.rej_sent && !is_dama(link) ? ax25_ctl::rr : ax25_ctl::rej;
  }
  ax25_send_control(link, type, flags);
}

/// Sends the outstanding frame at `index` of the resend queue again, with the number it has.
void ax25_resend(AXCB& link, size_t index, int flags) {
  if (index >= link.resend_queue.size()) return;
  const uint8_t saved = link.vs;
  const auto number = static_cast<uint8_t>((link.vs - link.unack + index) & 7);
  link.vs = number;
  link.send_times[number] = 0;
  ax25_send_control(link, ax25_ctl::i, flags, buf_dup_range(link.resend_queue[index]));
  link.vs = saved;
}

void ax25_send_iframes(AXCB& link, bool upcall) {
  timer_stop(link.t5);
  const Weak<AXCB> alive = &link;
  while (link.unack < link.window) {
    if (link.state != ax25_connected || link.peer_busy_since != 0) return;
    if (upcall && link.send_upcall) {
      const int space = ax25_send_space(link);
      if (space > 0) {
        link.send_upcall(link, static_cast<size_t>(space));
        if (!alive || link.state != ax25_connected) return;
        if (link.unack >= link.window) return;
      }
    }
    if (link.send_queue.empty()) return;
    ax25_piece& front = link.send_queue.front();
    Packet frame;
    if (front.datagram) {
      frame = std::move(front.data);
      link.send_queue.pop_front();
    } else {
      const size_t queued = front.data.length();
      const size_t paclen = std::max<size_t>(params_of(link).paclen, 1);
      if (queued < paclen) {
        if (link.unack > 0) return;
        const uint32_t due = link.last_queued + seconds_to_ms(params_of(link).t5);
        const auto ahead = static_cast<int32_t>(due - clock_ms());
        if (!link.peer && ahead > 0) {
          timer_start_ms(link.t5, static_cast<uint32_t>(ahead));
          return;
        }
      }
      frame = buf_copy(front.data, std::min(queued, paclen));
      if (!frame) return;
      buf_discard(front.data, frame.length());
      if (front.data.empty()) link.send_queue.pop_front();
      buf_push_header(frame, 1)[0] = ax25_pid::text;
    }
    link.send_times[link.vs] = std::max<uint32_t>(clock_ms(), 1);
    link.resend_queue.push_back(buf_dup_range(frame));
    ++link.unack;
    ax25_send_control(link, ax25_ctl::i, ax25_flags::command, std::move(frame));
  }
}

void ax25_set_state(AXCB& link, int state) {
  const int old = link.state;
  link.state = static_cast<uint16_t>(state);
  link.polling = false;
  link.retries = 0;
  link.served = false;
  timer_stop(link.t1);
  timer_stop(link.t2);
  timer_stop(link.t4);
  timer_stop(link.t5);
  if (!is_dama(link)) ax25_t1_from_rtt(link);

  const Weak<AXCB> alive = &link;
  switch (state) {
    case ax25_disconnected:
    case ax25_disc_pending: {
      // The pair comes apart first: the other leg then makes its own change, and a leg that was never
      // answered goes here.
      const Weak<AXCB> other = link.peer;
      if (other) {
        other->peer = nullptr;
        link.peer = nullptr;
        if (other->state == ax25_disconnected) {
          ax25_free_cb(other);
        } else {
          ax25_close(other);
        }
      }
      if (!alive) return;
      if constexpr (!release::mirt4) {
        if (state == ax25_disconnected) ax25_set_dama(link, false);
      }
      if (link.state_upcall) link.state_upcall(link, old, state);
      if (state == ax25_disc_pending && alive && link.state == ax25_disc_pending)
        ax25_send_control(link, ax25_ctl::disc, ax25_flags::command_poll);
      return;
    }
    case ax25_conn_pending:
      if (link.state_upcall) link.state_upcall(link, old, state);
      if (alive && link.state == ax25_conn_pending)
        ax25_send_control(link, ax25_ctl::sabm, ax25_flags::command_poll);
      return;
    case ax25_connected: {
      const Weak<AXCB> other = link.peer;
      if (other && other->state == ax25_disconnected) {
        ax25_send_control(*other, ax25_ctl::ua, ax25_flags::response_final);
        ax25_set_state(*other, ax25_connected);
        if (!alive || link.state != ax25_connected) return;
      }
      if (link.state_upcall) link.state_upcall(link, old, state);
      if (alive && link.state == ax25_connected && !is_dama(link)) ax25_send_iframes(link, true);
      return;
    }
    default: return;
  }
}

void ax25_t1_expired(AXCB& link) {
  const ax25_params& params = params_of(link);
  ax25_t1_backoff(link);
  link.window = 1;
  ++link.retries;
  switch (link.state) {
    case ax25_conn_pending:
      if (link.peer && link.peer->state == ax25_disconnected) {
        if (link.retries > 2) {
          link.reason = ax25_reason::timeout;
          ax25_set_state(link, ax25_disconnected);
        } else {
          timer_start(link.t1);
        }
      } else if (link.retries > params.retries) {
        link.reason = ax25_reason::timeout;
        ax25_set_state(link, ax25_disconnected);
      } else {
        ax25_send_control(link, ax25_ctl::sabm, ax25_flags::command_poll);
      }
      return;
    case ax25_disc_pending:
      if (link.retries > params.retries / 2) {
        if constexpr (!release::mirt4) ax25_set_dama(link, false);
        link.reason = ax25_reason::timeout;
        ax25_set_state(link, ax25_disconnected);
      } else {
        ax25_send_control(link, ax25_ctl::disc, ax25_flags::command_poll);
      }
      return;
    case ax25_connected:
      if (link.retries > 2 * params.retries) {
        if constexpr (!release::mirt4) ax25_set_dama(link, false);
        link.reason = ax25_reason::timeout;
        ax25_set_state(link, ax25_disconnected);
      } else if (!link.polling && link.peer_busy_since == 0 && link.unack > 0 && !is_dama(link) &&
                 link.resend_queue.front().length() - 1 <= params.pthresh) {
        ax25_resend(link, 0, ax25_flags::command_poll);
      } else if (!is_dama(link)) {
        ax25_send_supervisory(link, ax25_flags::command_poll);
      }
      return;
    default: return;
  }
}

void ax25_t2_expired(AXCB& link) { ax25_send_supervisory(link, ax25_flags::response); }

void ax25_t3_expired(AXCB& link) {
  if (timer_running(link.t1) || link.state != ax25_connected) return;
  if (params_of(link).t3disc) {
    ax25_close(&link);
  } else if (!is_dama(link)) {
    ax25_send_supervisory(link, ax25_flags::command_poll);
  }
}

void ax25_t4_expired(AXCB& link) {
  if (link.polling || is_dama(link)) return;
  ax25_send_supervisory(link, ax25_flags::command_poll);
}

void ax25_t5_expired(AXCB& link) { ax25_send_iframes(link, true); }

void ax25_t6_expired(AXCB& link) {
  if constexpr (!release::mirt4) {
    if (timer_running(link.t1) || link.state != ax25_connected || !link.dama) return;
    iface* interface = link.dama_iface;
    ax25_set_dama(link, false);
    const ax25_params* params = ax25_params_of(interface);
    if (params && params->dama_links > 0 && (!link.send_queue.empty() || link.unack > 0))
      link.retries = static_cast<uint16_t>(2 * params_of(link).retries);
    timer_start(link.t1);
    ax25_close(&link);
  }
}

}  // namespace mirt
