// The states of a link: what each does with a received frame, and the change from one to another.

#include "mirt/net/ax25/ax25.h"
#include "mirt/net/ax25/lapb.h"

namespace mirt {
namespace {

bool is_sabm(const lapb_frame& frame) { return frame.header.type == Ax25Type::sabm && frame.versioned(); }

/// Unless the frame was a response, it is answered with DM.
void refuse(AXCB& link, const lapb_frame& frame) {
  if (!frame.response()) ax25_send_answer(link, Ax25Type::dm, frame.answer_flags());
}

/// A relayed pair is freed together.
void free_pair(AXCB* link) {
  if (!link) return;
  AXCB* other = link->peer;
  ax25_free_cb(link);
  if (other) ax25_free_cb(other);
}

/// The near leg of a relayed pair that has not connected yet: the far leg answers for it.
void refuse_peer(AXCB& link) {
  if (link.peer && link.peer->state == Ax25State::disconnected)
    ax25_send_control(*link.peer, Ax25Type::dm, ax25_flags::response_final);
}

/// A link to the node, or to a user on it, that is not up: a SABM opens it when someone will take it.
void disconnected_mine(AXCB& link, const lapb_frame& frame) {
  const Weak<AXCB> alive = &link;
  if (is_sabm(frame) && link.recv_upcall) {
    ax25_send_answer(link, Ax25Type::ua, frame.answer_flags());
    if (!alive) return;
    ax25_set_state(link, Ax25State::connected);
    if (!alive) return;
    timer_start(link.t3);
    ax25_t6_start(link);
    return;
  }
  refuse(link, frame);
  if (alive) ax25_free_cb(alive);
}

/// The near leg of a relayed pair waits until the far leg connects; its SABMs drive the far leg's.
void disconnected_relay(AXCB& link, const lapb_frame& frame) {
  AXCB* far = link.peer;
  if (is_sabm(frame) && far && far->state == Ax25State::disconnected) {
    ax25_set_state(*far, Ax25State::conn_pending);
    return;
  }
  if (is_sabm(frame) && far && far->state == Ax25State::conn_pending) {
    ax25_cb_set_path(*far, nullptr, frame.header.path, false, true, &frame.interface);
    ax25_send_control(*far, Ax25Type::sabm, ax25_flags::command_poll);
    return;
  }
  const Weak<AXCB> alive = &link;
  refuse(link, frame);
  if (alive && (!alive->peer || alive->peer->state == Ax25State::disconnected)) free_pair(alive);
}

/// The disconnect that a received frame brings: DM on a DAMA link leaves the master's count first.
void disconnect(AXCB& link, const lapb_frame& frame) {
  const Weak<AXCB> alive = &link;
  if (frame.header.type == Ax25Type::disc) ax25_send_answer(link, Ax25Type::dm, frame.answer_flags());
  if (!alive) return;
  ax25_dama_follow(link, false);
  ax25_set_state(link, Ax25State::disconnected);
}

// What the change to each state does, after the timers and flags are reset. Each may free the link.

void enter_down(AXCB& link, Ax25State old, Ax25State state) {
  const Weak<AXCB> alive = &link;
  // The pair comes apart first: the other leg then makes its own change, and a leg that was never
  // answered goes here.
  const Weak<AXCB> other = link.peer;
  if (other) {
    other->peer = nullptr;
    link.peer = nullptr;
    if (other->state == Ax25State::disconnected) {
      ax25_free_cb(other);
    } else {
      ax25_close(other);
    }
  }
  if (!alive) return;
  if (state == Ax25State::disconnected) ax25_dama_follow(link, false);
  if (link.state_upcall) link.state_upcall(link, old, state);
  if (state == Ax25State::disc_pending && alive && link.state == Ax25State::disc_pending)
    ax25_send_control(link, Ax25Type::disc, ax25_flags::command_poll);
}

void enter_conn_pending(AXCB& link, Ax25State old) {
  const Weak<AXCB> alive = &link;
  if (link.state_upcall) link.state_upcall(link, old, Ax25State::conn_pending);
  if (alive && link.state == Ax25State::conn_pending)
    ax25_send_control(link, Ax25Type::sabm, ax25_flags::command_poll);
}

void enter_connected(AXCB& link, Ax25State old) {
  const Weak<AXCB> alive = &link;
  // The far leg of a relayed pair is answered: now the near leg is, too.
  const Weak<AXCB> other = link.peer;
  if (other && other->state == Ax25State::disconnected) {
    ax25_send_control(*other, Ax25Type::ua, ax25_flags::response_final);
    ax25_set_state(*other, Ax25State::connected);
    if (!alive || link.state != Ax25State::connected) return;
  }
  if (link.state_upcall) link.state_upcall(link, old, Ax25State::connected);
  if (alive && link.state == Ax25State::connected && !ax25_is_dama(link)) ax25_send_iframes(link, true);
}

}  // namespace

void lapb_disconnected(AXCB& link, lapb_frame& frame) {
  if (lapb_mine(frame, link)) {
    disconnected_mine(link, frame);
  } else {
    disconnected_relay(link, frame);
  }
}

void lapb_conn_pending(AXCB& link, lapb_frame& frame) {
  const Weak<AXCB> alive = &link;
  switch (frame.header.type) {
    case Ax25Type::sabm:
      if (!frame.versioned()) return;
      ax25_send_answer(link, Ax25Type::ua, frame.answer_flags());
      if (alive) ax25_set_state(link, Ax25State::connected);
      return;
    case Ax25Type::ua:
      if (frame.versioned()) {
        timer_start(link.t3);
        ax25_t6_start(link);
        ax25_dama_follow(link, frame.header.dama_master());
        ax25_set_state(link, Ax25State::connected);
      } else {
        refuse_peer(link);
        link.reason = Ax25Reason::reset;
        ax25_set_state(link, Ax25State::disc_pending);
      }
      return;
    case Ax25Type::disc:
    case Ax25Type::dm:
    case Ax25Type::frmr:
      if (frame.header.type == Ax25Type::disc) ax25_send_answer(link, Ax25Type::dm, frame.answer_flags());
      if (!alive) return;
      refuse_peer(link);
      link.reason = Ax25Reason::reset;
      ax25_set_state(link, Ax25State::disconnected);
      return;
    default: return;
  }
}

void lapb_disc_pending(AXCB& link, lapb_frame& frame) {
  switch (frame.header.type) {
    case Ax25Type::i:
    case Ax25Type::rr:
    case Ax25Type::rnr:
    case Ax25Type::rej:
    case Ax25Type::sabm:
      if (ax25_is_dama(link)) {
        ax25_send_answer(link, Ax25Type::disc, ax25_flags::command_poll);
      } else if (!frame.response()) {
        ax25_send_control(link, Ax25Type::dm, frame.answer_flags());
      }
      return;
    case Ax25Type::disc:
    case Ax25Type::dm:
    case Ax25Type::ua:
    case Ax25Type::frmr: disconnect(link, frame); return;
    default: return;
  }
}

void lapb_connected(AXCB& link, lapb_frame& frame) {
  const Weak<AXCB> alive = &link;
  switch (frame.header.type) {
    case Ax25Type::i:
    case Ax25Type::rr:
    case Ax25Type::rnr:
    case Ax25Type::rej: lapb_connected_data(link, frame); return;
    case Ax25Type::sabm:
      // The preamble has reset the link already.
      ax25_send_answer(link, Ax25Type::ua, frame.answer_flags());
      if (alive) ax25_send_iframes(link, true);
      return;
    case Ax25Type::disc:
    case Ax25Type::dm: disconnect(link, frame); return;
    case Ax25Type::ua:
      link.peer_busy_since = 0;
      timer_stop(link.t4);
      if (link.unack > 0) timer_start(link.t1);
      ax25_send_iframes(link, true);
      return;
    case Ax25Type::frmr: ax25_set_state(link, Ax25State::disc_pending); return;
    default: return;
  }
}

void ax25_set_state(AXCB& link, Ax25State state) {
  const Ax25State old = link.state;
  link.state = state;
  link.polling = false;
  link.retries = 0;
  link.served = false;
  timer_stop(link.t1);
  timer_stop(link.t2);
  timer_stop(link.t4);
  timer_stop(link.t5);
  if (!ax25_is_dama(link)) ax25_t1_from_rtt(link);

  switch (state) {
    case Ax25State::disconnected:
    case Ax25State::disc_pending: enter_down(link, old, state); return;
    case Ax25State::conn_pending: enter_conn_pending(link, old); return;
    case Ax25State::connected: enter_connected(link, old); return;
    default: return;
  }
}

}  // namespace mirt
