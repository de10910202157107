// TCP sockets: the socket layer's side of a connection, and the upcalls through which TCP tells it.

#include "mirt/net/tcp/tcp.h"

#include "mirt/kernel/socket/record.h"
#include "mirt/net/ip/route.h"

namespace mirt {
namespace {

constexpr int address_length = 16;
constexpr uint16_t no_user = UINT16_MAX;

TCB* tcb_in(const sock_record& socket) {
  auto* const* tcb = std::get_if<TCB*>(&socket.block);
  return tcb ? *tcb : nullptr;
}

/// The socket that holds the record, or null once it has let go.
sock_record* socket_of(const TCB& tcb) {
  sock_record* socket = sock_lookup(tcb.user);
  return socket && tcb_in(*socket) == &tcb ? socket : nullptr;
}

void sock_tcp_recv_upcall(TCB& tcb, int) { sock_wake_and_yield(tcb.user); }
void sock_tcp_send_upcall(TCB& tcb, int) { sock_wake_and_yield(tcb.user); }

/// What still arrives for a socket that takes nothing more.
void sock_discard_upcall(TCB& tcb, int) {
  Packet unread;
  tcp_take_received(&tcb, &unread, 0);
}

void name_connection(sock_record& socket, const TCB& tcb) {
  const socket_address local{.port = tcb.conn.local.port, .address = tcb.conn.local.address};
  const socket_address peer{.port = tcb.conn.remote.port, .address = tcb.conn.remote.address};
  sock_set_name(socket.local_name, socket.local_length, local, address_length);
  sock_set_name(socket.peer_name, socket.peer_length, peer, address_length);
}

/// A caller reached a listener: its connection gets a socket of its own, or the listener's.
void take_call(TCB& tcb) {
  sock_record* listener = sock_lookup(tcb.user);
  if (!listener) return;
  const int listening = sock_number(*listener);
  sock_record* connection = sock_accept_connection(*listener, tcb.clone);
  if (!connection) return tcp_refuse_call(&tcb);
  connection->block = &tcb;
  tcb.user = static_cast<uint16_t>(sock_number(*connection));
  name_connection(*connection, tcb);
  const Weak<TCB> alive = &tcb;
  sock_announce_connection(listening);
  if (alive) sock_wake_all(tcb.user);
}

void sock_tcp_state_upcall(TCB& tcb, TcpState old_state, TcpState new_state) {
  if (new_state == TcpState::closed) {
    if (sock_record* socket = socket_of(tcb)) {
      const CloseReasons reasons{static_cast<uint8_t>(tcb.reason), tcb.icmp_type, tcb.icmp_code, 0};
      Packet unread = std::move(tcb.rcvq);
      tcb.rcvq = {};
      sock_connection_gone(*socket, reasons, std::move(unread));
    }
    tcp_discard_control_block(tcb);
    return;
  }
  if (old_state == TcpState::listen && new_state == TcpState::syn_received) return take_call(tcb);
  if (socket_of(tcb)) sock_wake_all(tcb.user);
}

}  // namespace

int sock_tcp_listen(sock_record& socket, int backlog) {
  const int s = sock_number(socket);
  if (!socket.local_name && sock_autobind(s, sock_family::internet) == -1) return -1;
  const internet_socket local{socket.local_name->address, socket.local_name->port};
  TCB* tcb = tcp_open_connection(&local, nullptr, backlog != 0 ? TcpMode::clone : TcpMode::passive, 0,
                                 sock_tcp_recv_upcall, sock_tcp_send_upcall, sock_tcp_state_upcall, 0,
                                 static_cast<uint16_t>(s));
  if (!tcb) return sock_fail(sock_error::in_use);
  socket.block = tcb;
  return 0;
}

int sock_tcp_connect(sock_record& record) {
  const Weak<sock_record> socket = &record;
  const int s = sock_number(record);
  const internet_socket remote{record.peer_name->address, record.peer_name->port};
  socket_address local_name = *record.local_name;
  if (local_name.address == 0) {
    local_name.address = local_address_towards(remote.address);
    sock_set_name(record.local_name, record.local_length, local_name, address_length);
  }
  const internet_socket local{local_name.address, local_name.port};
  TCB* tcb = tcp_open_connection(&local, &remote, TcpMode::active, 0, sock_tcp_recv_upcall,
                                 sock_tcp_send_upcall, sock_tcp_state_upcall, 0, static_cast<uint16_t>(s));
  if (!socket) return sock_fail(sock_error::bad_socket);
  if (!tcb) {
    record.peer_name = nullptr;
    return sock_fail(sock_error::in_use);
  }
  record.block = tcb;
  for (;;) {
    if (!socket) return sock_fail(sock_error::bad_socket);
    const TCB* connecting = tcb_in(*socket);
    if (!connecting) break;
    if (connecting->state != TcpState::syn_sent && connecting->state != TcpState::syn_received) return 0;
    if (socket->noblock) return sock_fail(sock_error::would_block);
    if (const int value = proc_wait_event(socket.get())) return sock_fail(value);
  }
  socket->peer_name = nullptr;
  return sock_fail(sock_error::connect_failed);
}

int sock_tcp_receive(const Weak<sock_record>& socket, Packet* chain) {
  for (;;) {
    if (!socket) return sock_fail(sock_error::bad_socket);
    TCB* tcb = tcb_in(*socket);
    if (!tcb || tcb->r_upcall == sock_discard_upcall) return sock_fail(sock_error::not_connected);
    Packet received;
    const int count = tcp_take_received(tcb, &received, 0);
    if (count >= 0) {
      if (chain) *chain = std::move(received);
      return count;
    }
    if (socket->noblock) return sock_fail(sock_error::would_block);
    if (const int value = proc_wait_event(socket.get())) return sock_fail(value);
  }
}

int sock_tcp_send(sock_record& socket, Packet chain) {
  TCB* tcb = tcb_in(socket);
  if (!tcb) return sock_fail(sock_error::not_connected);
  const auto count = static_cast<int>(chain.length());
  if (tcp_queue_data(tcb, std::move(chain)) == -1) return sock_fail(sock_error::not_connected);
  return count;
}

bool sock_tcp_over_limit(const sock_record& socket) {
  const TCB* tcb = tcb_in(socket);
  return tcb && tcb->sndq.length() > tcb->window;
}

int sock_tcp_shutdown(sock_record& socket, int how) {
  TCB* tcb = tcb_in(socket);
  if (!tcb) return sock_fail(sock_error::not_connected);
  switch (how) {
    case 0: tcb->r_upcall = sock_discard_upcall; break;
    case 1: tcp_close_connection(tcb); break;
    default:
      tcp_abort_connection(tcb);
      socket.block = {};
      break;
  }
  return 0;
}

void sock_tcp_release(sock_record& socket) {
  TCB* tcb = tcb_in(socket);
  socket.block = {};
  if (!tcb) return;
  // The connection closes on its own, and its record goes when it reaches Closed.
  tcb->r_upcall = sock_discard_upcall;
  tcb->user = no_user;
  tcp_close_connection(tcb);
}

int sock_tcp_queue_length(const sock_record& socket, int direction) {
  const TCB& tcb = *tcb_in(socket);
  if (direction == 0) return static_cast<int>(socket.input.length() + tcb.rcvcnt);
  return static_cast<int>(socket.output.length() + tcb.sndq.length());
}

int sock_tcp_kick(sock_record& socket) {
  if (tcp_force_retransmit(tcb_in(socket)) == -1) return sock_fail(sock_error::invalid);
  return 0;
}

const char* sock_tcp_state_text(const sock_record& socket) { return tcp_state_name(tcb_in(socket)->state); }

const char* sock_tcp_reason_text(uint8_t reason) {
  if (reason > static_cast<uint8_t>(TcpReason::icmp)) return nullptr;
  return tcp_reason_name(static_cast<TcpReason>(reason));
}

}  // namespace mirt
