#include "zorv/net/tcp/tcp.h"

#include "zorv/kernel/socket/transport.h"
#include "zorv/net/ip/route.h"

namespace zorv {
namespace {

static_assert(static_cast<int>(TcpCloseReason::reset) == static_cast<int>(SocketEnd::refused) &&
              static_cast<int>(TcpCloseReason::icmp) == static_cast<int>(SocketEnd::icmp));

TCB& tcb_of(const sock_record& socket) { return *std::get<TCB*>(socket.proto); }

Endpoint endpoint_of(const socket_address& address) { return {address.address, address.port}; }

void sock_tcp_recv_upcall(TCB& tcb, int) { sock_wake(tcb.user); }

void sock_tcp_send_upcall(TCB& tcb, int) { sock_wake(tcb.user); }

void sock_discard_upcall(TCB& tcb, int) {
  Packet unwanted;
  tcp_take_received(tcb, unwanted);
}

bool is_discarding(const TCB& tcb) { return tcb.upcalls.r_upcall == sock_discard_upcall; }

/// What is queued goes too: left there, it could keep the window shut and the peer from ever finishing.
void stop_receiving(TCB& tcb) {
  const NoWait no_wait;
  tcb.upcalls.r_upcall = sock_discard_upcall;
  if (!tcb.rcvq.empty()) sock_discard_upcall(tcb, 0);
}

void connection_closed(TCB& tcb) {
  // Until it has a socket of its own, a copy of a listening block carries the listener's number.
  sock_record* socket = sock_lookup(tcb.user);
  if (socket && socket->borrowed_block<TCB>() == &tcb) {
    sock_detach(*socket, static_cast<SocketEnd>(tcb.reason), std::move(tcb.rcvq));
  }
  tcp_discard_control_block(tcb);
}

void connection_arrived(sock_record& listener, TCB& tcb) {
  sock_record* socket = tcb.clone ? sock_clone_listener(listener) : &listener;
  if (!socket) return tcp_abort_connection(tcb);
  listener.ready_itself = socket == &listener;
  sock_adopt_tcp(*socket, tcb);
  sock_wake(listener.number);
}

}  // namespace

void sock_tcp_state_upcall(TCB& tcb, TcpState old_state, TcpState new_state) {
  if (new_state == TcpState::closed) return connection_closed(tcb);
  sock_record* socket = sock_lookup(tcb.user);
  if (!socket) return;
  if (old_state == TcpState::listen && new_state == TcpState::syn_received) {
    connection_arrived(*socket, tcb);
  } else {
    proc_signal_event(socket);
  }
}

namespace {

constexpr TcpUpcalls socket_upcalls = {sock_tcp_recv_upcall, sock_tcp_send_upcall, sock_tcp_state_upcall};

bool open_block(sock_record& socket, Endpoint remote, TcpOpenMode mode) {
  const NoWait no_wait;
  TCB* tcb =
      tcp_open_connection({endpoint_of(*socket.local_name), remote}, mode, socket_upcalls, socket.number);
  if (tcb) socket.proto = tcb;
  return tcb != nullptr;
}

int stream_listen(sock_record& socket, bool clone) {
  const bool opened = open_block(socket, {}, clone ? TcpOpenMode::clone : TcpOpenMode::passive);
  return opened ? 0 : sock_fail(sock_error::in_use);
}

int stream_connect(sock_record& socket) {
  const Endpoint remote = endpoint_of(*socket.peer_name);
  if (socket.local_name->address == 0) socket.local_name->address = local_address_towards(remote.address);
  if (!open_block(socket, remote, TcpOpenMode::active)) {
    socket.peer_name.reset();
    return sock_fail(net_error == NetError::no_route ? sock_error::no_route : sock_error::connect_failed);
  }
  // A quick peer may have closed its side already by the time that this process looks.
  return sock_await_connection(
      socket, [](const sock_record& calling) { return tcb_of(calling).state >= TcpState::established; });
}

int stream_send(sock_record& socket, Packet packet, const socket_address*) {
  if (packet.empty()) return 0;
  return tcp_queue_data(tcb_of(socket), std::move(packet)) == -1 ? sock_fail(sock_error::not_connected) : 0;
}

bool stream_is_over_limit(const sock_record& socket) { return tcb_of(socket).sndcnt > tcb_of(socket).window; }

std::optional<int> stream_receive(sock_record& socket, Packet& packet, socket_address&) {
  TCB& tcb = tcb_of(socket);
  if (is_discarding(tcb)) return sock_fail(sock_error::not_connected);
  const int length = tcp_take_received(tcb, packet);
  if (length != -1) return length;
  if (net_error == NetError::would_block) return std::nullopt;
  return sock_fail(sock_error::not_connected);
}

int stream_queue_length(const sock_record& socket, Queue which) {
  const TCB& tcb = tcb_of(socket);
  return static_cast<int>(which == Queue::input ? socket.ibuf.length() + tcb.rcvcnt()
                                                : socket.obuf.size() + tcb.sndcnt);
}

int stream_kick(sock_record& socket) {
  tcp_force_retransmit(tcb_of(socket));
  return 0;
}

void stream_shutdown(sock_record& socket, Shutdown how) {
  TCB& tcb = tcb_of(socket);
  switch (how) {
    case Shutdown::receiving: stop_receiving(tcb); break;
    case Shutdown::sending: tcp_close_connection(tcb); break;
    case Shutdown::abort: tcp_abort_connection(tcb); break;
  }
}

void stream_close(sock_record& socket) {
  TCB& tcb = tcb_of(socket);
  tcb.user = -1;
  stop_receiving(tcb);
  tcp_close_connection(tcb);
}

}  // namespace

void sock_adopt_tcp(sock_record& socket, TCB& tcb) {
  socket.proto = &tcb;
  socket.local_name = internet_address(tcb.conn.local.address, tcb.conn.local.port);
  socket.peer_name = internet_address(tcb.conn.remote.address, tcb.conn.remote.port);
  tcb.user = socket.number;
  tcb.upcalls = socket_upcalls;
}

constexpr Transport tcp_transport = {
    .type = SocketType::tcp,
    .name = "TCP",
    .family = Family::internet,
    .eol = "\r\n",
    .listen = stream_listen,
    .connect = stream_connect,
    .send = stream_send,
    .is_over_limit = stream_is_over_limit,
    .receive = stream_receive,
    .queue_length = stream_queue_length,
    .kick = stream_kick,
    .shutdown = stream_shutdown,
    .close = stream_close,
    .state_text = [](const sock_record& socket) { return tcp_state_name(tcb_of(socket).state); },
    .reason_text =
        [](SocketEnd reason) { return tcp_close_reason_name(static_cast<TcpCloseReason>(reason)); },
    .retry_timer = [](const sock_record& socket) -> const timer_record* { return &tcb_of(socket).timer; },
    .show = [](const sock_record& socket) { show_tcp_control_block(tcb_of(socket)); },
};

}  // namespace zorv
