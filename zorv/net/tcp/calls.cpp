/*
 * Carries out what a user asks of a connection: open, send, receive, close, abort and kick. Each
 * call checks the state, changes the counters and queues of the block, and leaves the sending to
 * `tcp_transmit`. State changes run the user's upcall, which may discard the block, so code that
 * goes on afterwards holds a `Weak` to it. Failing calls leave their reason in `net_error` and
 * return -1 or null.
 */
#include "zorv/net/ip/route.h"
#include "zorv/net/tcp/engine.h"
#include "zorv/net/tcp/round_trip.h"

namespace zorv {
namespace {

using enum TcpState;

int fail(NetError error) {
  net_error = error;
  return -1;
}

TCB* fail_to_open(NetError error) {
  net_error = error;
  return nullptr;
}

/// May yield.
void call_peer(TCB& tcb) {
  tcb.active = true;
  // The sequence numbers must be set before the state changes, because the upcall may already look
  // at the block.
  tcp_start_syn(tcb);
  const Weak<TCB> alive = &tcb;
  tcp_change_state(tcb, syn_sent);
  if (alive) tcp_transmit(tcb);
}

/// May yield.
int queue_fin(TCB& tcb, TcpState state) {
  // A FIN takes a sequence number, so it counts as one more unit to send, behind the data in
  // `sndq`.
  ++tcb.sndcnt;
  tcb.snd.nxt += 1;
  const Weak<TCB> alive = &tcb;
  tcp_change_state(tcb, state);
  if (alive) tcp_transmit(tcb);
  return 0;
}

}  // namespace

TCB* tcp_open_connection(const tcp_connection& conn, TcpOpenMode mode, const TcpUpcalls& upcalls, int user,
                         uint16_t window, uint8_t tos) {
  // The one wait comes first, so that what is checked below stays true.
  Owned<TCB> block = heap_new_wait<TCB>();
  const NoWait until_the_user_has_the_block;

  if (tcp_find_control_block(conn)) return fail_to_open(NetError::connection_exists);
  iface* via = nullptr;
  // A call to one of our own addresses needs no route. `via` stays null then, and the general
  // settings apply.
  if (mode == TcpOpenMode::active && !find_iface_by_address(conn.remote.address)) {
    const route_entry* route = find_route(conn.remote.address);
    if (!route) return fail_to_open(NetError::no_route);
    via = route->via;
  }
  TCB* tcb = tcp_new_control_block(std::move(block), conn);
  if (!tcb) return fail_to_open(NetError::no_memory);

  // Must come before `tcp_params`, which picks the settings for this block.
  tcb->tuned_by = via;
  const tcp_parameters& params = tcp_params(*tcb);
  if (window == 0) window = via ? params.window : tcp_settings.window;
  tcb->rcv.wnd = tcb->window = window;
  tcb->snd.wnd = 1;  // room for the SYN
  tcb->upcalls = upcalls;
  tcb->user = user;
  tcb->tos = tos;

  if (mode == TcpOpenMode::active) {
    tcp_set_mss(*tcb, params.mss);
    tcb->cwind = tcb->mss;
    tcp_load_rtt(*tcb, params.irtt);
    call_peer(*tcb);
  } else {
    tcb->clone = mode == TcpOpenMode::clone;
    tcp_change_state(*tcb, listen);
  }
  return tcb;
}

int tcp_queue_data(TCB& tcb, Packet data) {
  if (!data) return fail(NetError::invalid);
  switch (tcb.state) {
    case closed: return fail(NetError::no_connection);
    case listen:
    case syn_sent:
    case syn_received:
    case established:
    case close_wait: break;
    default: return fail(NetError::connection_closing);
  }
  // Taken before the data is moved away, and kept in a local because the block may be gone after
  // `call_peer`.
  const auto length = static_cast<uint32_t>(data.length());
  tcb.sndcnt += length;
  buf_append(tcb.sndq, std::move(data));
  // A listener that knows its peer turns into a caller once it has something to say.
  if (tcb.state == listen && tcb.conn.remote != Endpoint{}) {
    call_peer(tcb);
  } else {
    tcp_transmit(tcb);
  }
  return static_cast<int>(length);
}

int tcp_take_received(TCB& tcb, Packet& data, size_t count) {
  data = {};
  // 0 is the end of the stream; while more may still come, an empty queue is an error instead.
  if (tcb.rcvq.empty()) return tcp_peer_has_finished(tcb) ? 0 : fail(NetError::would_block);

  // A count of 0 takes everything. With 1000 bytes waiting, a count of 300 copies 300 and leaves
  // 700.
  if (count == 0 || count >= tcb.rcvcnt()) {
    data = std::move(tcb.rcvq);
  } else {
    data = buf_dup_range(tcb.rcvq, 0, count);
    if (data.empty()) return fail(NetError::no_memory);
    buf_discard(tcb.rcvq, data.length());
  }
  const bool was_shut = tcb.rcv.wnd == 0;
  tcb.rcv.wnd += static_cast<uint16_t>(data.length());
  // The peer believes the window shut and has stopped sending, so it must be told at once that
  // there is room again.
  if (was_shut) {
    tcb.force = true;
    tcp_transmit(tcb);
  }
  return static_cast<int>(data.length());
}

int tcp_close_connection(TCB& tcb) {
  switch (tcb.state) {
    case closed: return 0;
    case listen:
    // The peer holds no connection yet that a FIN could end, so the block just closes.
    case syn_sent: tcp_finish(tcb, TcpCloseReason::normal); return 0;
    case syn_received:
    case established: return queue_fin(tcb, fin_wait_1);
    case close_wait: return queue_fin(tcb, last_ack);
    default: return fail(NetError::connection_closing);
  }
}

void tcp_abort_connection(TCB& tcb) {
  if (tcb.state == closed) return;  // its user is being told so right now
  if (tcb.state != listen) {
    // The far end of the peer's window is still inside it when all that is in flight has arrived.
    const tcp_header as_if_received{.ack = tcb.snd.nxt + tcb.snd.wnd - 1, .flags = {.ack = true}};
    tcp_send_reset_reply(tcb.conn, tcb.tos, as_if_received);
  }
  // Comes last, as the user may discard the block when told.
  tcp_finish(tcb, TcpCloseReason::reset);
}

void tcp_abort_all() {
  // Aborting one block runs its user's code, which may discard others. The snapshot stays
  // walkable, and its pointers to lost blocks turn null.
  for (const Weak<TCB>& tcb : tcp_blocks().snapshot()) {
    if (tcb) tcp_abort_connection(*tcb);
  }
  proc_yield();  // the network process sends the resets
}

void tcp_force_retransmit(TCB& tcb) {
  // Acts as if the timer had run out. A listener has nothing to repeat.
  if (tcb.state != listen) tcp_timer_fired(tcb);
}

int tcp_kick_host(uint32_t address) {
  int kicked = 0;
  for (const Weak<TCB>& tcb : tcp_blocks().snapshot()) {
    if (!tcb || tcb->state == listen || tcb->conn.remote.address != address) continue;
    tcp_force_retransmit(*tcb);
    ++kicked;
  }
  return kicked;
}

}  // namespace zorv
