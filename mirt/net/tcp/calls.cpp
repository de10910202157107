// What the socket layer and the node's shut-down ask of a connection.

#include <algorithm>
#include <vector>

#include "mirt/kernel/core/process.h"
#include "mirt/net/tcp/engine.h"

namespace mirt {
namespace {

using enum TcpState;

bool is_on_list(const TCB* tcb) {
  for (const TCB* on = tcb_list; on; on = on->next) {
    if (on == tcb) return true;
  }
  return false;
}

/// Our SYN is counted and will go with the next transmission. May yield.
bool open_actively(TCB& tcb) {
  const Weak<TCB> alive = &tcb;
  tcb.active = true;
  tcp_start_syn(tcb);
  tcp_change_state(tcb, syn_sent);
  return alive && tcb.state == syn_sent;
}

}  // namespace

TCB* tcp_open_connection(const internet_socket* local, const internet_socket* remote, TcpMode mode,
                         uint16_t window, TcpReceiveUpcall r_upcall, TcpTransmitUpcall t_upcall,
                         TcpStateUpcall s_upcall, uint8_t tos, uint16_t user) {
  if (!local) return nullptr;
  const tcp_connection conn{.local = *local, .remote = remote ? *remote : internet_socket{}};
  // A socket listens once; another record of the connection would share its peer with this one.
  if (tcp_find_control_block(conn)) return nullptr;
  TCB* tcb = tcp_new_control_block(conn);
  if (!tcb) return nullptr;
  tcb->user = user;
  tcb->rcv.wnd = tcb->window = window != 0 ? window : tcp_window;
  tcb->snd.wnd = 1;  // room for the SYN
  tcb->r_upcall = r_upcall;
  tcb->t_upcall = t_upcall;
  tcb->s_upcall = s_upcall;
  tcb->tos = tos;

  const Weak<TCB> alive = tcb;
  switch (mode) {
    case TcpMode::active:
      if (open_actively(*tcb)) tcp_transmit(*tcb);
      break;
    case TcpMode::clone: tcb->clone = true; [[fallthrough]];
    case TcpMode::passive: tcp_change_state(*tcb, listen); break;
  }
  return alive;
}

int tcp_queue_data(TCB* tcb, Packet packet) {
  if (!tcb || !packet) return -1;
  const auto length = static_cast<uint32_t>(packet.length());
  switch (tcb->state) {
    case listen:
      if (tcb->conn.remote == internet_socket{}) {
        // It waits for a caller.
        buf_append(tcb->sndq, std::move(packet));
        tcb->sndcnt += length;
        return static_cast<int>(length);
      }
      if (!open_actively(*tcb)) return -1;
      break;
    case syn_sent:
    case syn_received:
    case established:
    case close_wait: break;
    default: return -1;
  }
  buf_append(tcb->sndq, std::move(packet));
  tcb->sndcnt += length;
  tcp_transmit(*tcb);
  return static_cast<int>(length);
}

int tcp_take_received(TCB* tcb, Packet* packet, uint32_t count) {
  if (!tcb || !packet) return -1;
  if (tcb->rcvcnt == 0) {
    switch (tcb->state) {
      case closed:
      case close_wait:
      case last_ack:
      case closing:
      case time_wait: *packet = {}; return 0;
      default: return -1;
    }
  }
  uint32_t taken = tcb->rcvcnt;
  if (count != 0 && count < tcb->rcvcnt) {
    const Weak<TCB> alive = tcb;
    Packet copy = buf_alloc_wait(count);
    if (!alive || tcb->rcvcnt < count) return -1;
    const size_t copied = buf_pull_bytes(tcb->rcvq, copy.room().first(count));
    copy.commit(copied);
    taken = static_cast<uint32_t>(copied);
    *packet = std::move(copy);
  } else {
    *packet = std::move(tcb->rcvq);
    tcb->rcvq = {};
  }
  tcb->rcvcnt -= taken;
  const bool was_closed = tcb->rcv.wnd == 0;
  tcb->rcv.wnd = static_cast<uint16_t>(std::min<uint32_t>(tcb->rcv.wnd + taken, UINT16_MAX));
  if (was_closed) {
    tcb->force = true;
    tcp_transmit(*tcb);
  }
  return static_cast<int>(taken);
}

int tcp_close_connection(TCB* tcb) {
  if (!tcb) return -1;
  switch (tcb->state) {
    case listen:
    case syn_sent: tcp_finish(*tcb, TcpReason::normal); return 0;
    case closed: return 0;
    case syn_received:
    case established:
    case close_wait: {
      const TcpState next = tcb->state == close_wait ? last_ack : fin_wait_1;
      ++tcb->sndcnt;
      tcb->snd.nxt += 1;
      const Weak<TCB> alive = tcb;
      tcp_change_state(*tcb, next);
      if (alive && tcb->state == next) tcp_transmit(*tcb);
      return 0;
    }
    default: return -1;
  }
}

int tcp_force_retransmit(TCB* tcb) {
  if (!tcb || !is_on_list(tcb)) return -1;
  // A listener has nothing to send again, and must not count toward giving up.
  if (tcb->state == listen) return 0;
  tcb->force = true;
  tcp_timer_fired(*tcb);
  return 0;
}

int tcp_kick_host(uint32_t address) {
  // A kick can give a connection up, so the records are taken before any is kicked.
  std::vector<Weak<TCB>> kicked;
  for (TCB* tcb = tcb_list; tcb; tcb = tcb->next) {
    if (tcb->conn.remote.address == address && tcb->state != listen) kicked.emplace_back(tcb);
  }
  int count = 0;
  for (const Weak<TCB>& tcb : kicked) {
    if (tcb && tcp_force_retransmit(tcb) == 0) ++count;
  }
  return count;
}

void tcp_abort_connection(TCB* tcb) {
  if (!tcb) return;
  if (tcb->state != listen) {
    // The answer to a segment from the peer that acknowledges the edge of its window.
    const ip_header from_peer{
        .tos = tcb->tos, .source = tcb->conn.remote.address, .dest = tcb->conn.local.address};
    tcp_header segment{.source = tcb->conn.remote.port, .dest = tcb->conn.local.port};
    segment.flags.ack = true;
    segment.ack = tcb->snd.nxt + (uint32_t{tcb->snd.wnd} - 1);
    tcp_send_reset_reply(from_peer, segment);
  }
  tcp_finish(*tcb, TcpReason::reset);
}

void tcp_refuse_call(TCB* tcb) {
  if (!tcb) return;
  const ip_header from_peer{
      .tos = tcb->tos, .source = tcb->conn.remote.address, .dest = tcb->conn.local.address};
  tcp_header syn{.source = tcb->conn.remote.port, .dest = tcb->conn.local.port, .seq = tcb->irs};
  syn.flags.syn = true;
  tcp_send_reset_reply(from_peer, syn);
  tcp_finish(*tcb, TcpReason::reset);
}

void tcp_abort_all() {
  // Each abort frees a record and each yield lets others change the list: start from its head each time.
  for (;;) {
    TCB* tcb = tcb_list;
    while (tcb && tcb->state == closed) tcb = tcb->next;
    if (!tcb) return;
    tcp_abort_connection(tcb);
    proc_yield();
  }
}

}  // namespace mirt
