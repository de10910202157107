/*
 * Takes sockets through their life: creation, naming, listening, connecting, accepting and ending.
 * Each call checks the socket's state and then hands over to the Transport chosen at creation,
 * where a null entry means that the operation is unsupported or needs no work. Processes wait on
 * the socket's own event; sock_wake and sock_detach signal it, and the waiters then look at the
 * state afresh.
 */
#include "platform/clock.h"
#include "zorv/kernel/socket/transport.h"

namespace zorv {
namespace {

constexpr uint16_t first_auto_port = 1024;
uint16_t next_auto_port = first_auto_port;

const Transport* transport_for(Family family, SocketKind kind) {
  const bool stream = kind == SocketKind::stream;
  // Raw sockets exist for the internet family alone; other families get null, which sock_create
  // reports as bad_kind.
  if (kind == SocketKind::raw) return family == Family::internet ? &raw_ip_transport : nullptr;
  switch (family) {
    case Family::internet: return stream ? &tcp_transport : &udp_transport;
    case Family::ax25: return stream ? &ax25_link_transport : &ax25_datagram_transport;
    case Family::local: return stream ? &local_stream_transport : &local_datagram_transport;
    case Family::file: return &file_transport;
  }
  return nullptr;
}

/// As `sock_require`, for the calls that make no sense on a local socket.
sock_record* require_nonlocal(int s) {
  sock_record* socket = sock_require(s);
  if (!socket || socket->transport->family != Family::local) return socket;
  errno = sock_error::not_supported;
  return nullptr;
}

bool sock_check_address(const sock_record& socket, const socket_address& address) {
  const SocketType type = socket.transport->type;
  // Only these three types insist on an address of their own family; the rest accept any.
  const bool checked = type == SocketType::tcp || type == SocketType::udp || type == SocketType::ax25_link;
  return !checked || address.family == socket.transport->family;
}

Socket take_ready(sock_record& listener) {
  // A listener that became the connection itself is handed out once, as a further reference to the
  // same socket. Clones queue in ready and leave in order of arrival.
  if (std::exchange(listener.ready_itself, false)) return sock_add_ref(listener.number);
  if (listener.ready.empty()) return {};
  Socket connection = std::move(listener.ready.front());
  listener.ready.erase(listener.ready.begin());
  return connection;
}

Socket no_socket(int error) {
  errno = error;
  return {};
}

}  // namespace

Socket sock_create(Family family, SocketKind kind, uint8_t protocol) {
  const Transport* transport = transport_for(family, kind);
  if (!transport) return no_socket(sock_error::bad_kind);
  Socket socket = sock_allocate(*transport);
  if (socket && transport->open && transport->open(*sock_lookup(socket), protocol) == -1) return {};
  return socket;
}

int sock_bind(int s, const socket_address& local) {
  sock_record* socket = require_nonlocal(s);
  if (!socket) return -1;
  if (socket->local_name) return sock_fail(sock_error::not_supported);
  if (!sock_check_address(*socket, local)) return sock_fail(sock_error::bad_address);
  // Stored before the transport is called, because bind is given only the socket and must find the
  // address there.
  socket->local_name = local;
  return socket->transport->bind ? socket->transport->bind(*socket) : 0;
}

int sock_autobind(sock_record& socket) {
  if (socket.local_name) return 0;
  socket_address local{.family = socket.transport->family};
  if (local.family == Family::internet) {
    local.port = next_auto_port++;
    // The counter has 16 bits: after 65535 it wraps to 0 and is set back to 1024, so automatic
    // ports stay between 1024 and 65535.
    if (next_auto_port == 0) next_auto_port = first_auto_port;
  }
  return sock_bind(socket.number, local);
}

int sock_listen(int s, bool clone) {
  sock_record* socket = require_nonlocal(s);
  if (!socket) return -1;
  if (socket->has_block()) return sock_fail(sock_error::in_use);
  if (!socket->transport->listen) return sock_fail(sock_error::invalid);
  if (sock_autobind(*socket) == -1) return -1;
  return socket->transport->listen(*socket, clone);
}

int sock_connect(int s, const socket_address& peer) {
  if (heap_is_low()) return sock_fail(sock_error::memory_low);
  sock_record* socket = require_nonlocal(s);
  if (!socket) return -1;
  const Transport& transport = *socket->transport;
  if (!sock_check_address(*socket, peer)) return sock_fail(sock_error::bad_address);
  // A raw IP socket may be connected although it has a block, which just changes its peer; for
  // other types a block means that the socket is in use.
  if (socket->has_block() && transport.type != SocketType::raw_ip) return sock_fail(sock_error::in_use);

  socket->peer_name = peer;
  if (sock_autobind(*socket) == -1) return -1;
  return transport.connect ? transport.connect(*socket) : 0;
}

int sock_await_connection(sock_record& socket, bool (*is_up)(const sock_record&)) {
  const Weak<sock_record> alive = &socket;
  // Ends when the block goes, which is how a transport reports that the attempt is over. The event
  // alone proves nothing, so is_up is asked after each wake.
  while (socket.has_block()) {
    if (is_up(socket)) return 0;
    if (const int alert = proc_wait_event(&socket)) return sock_fail(alert);
    if (!alive) return sock_fail(sock_error::bad_socket);
  }
  // A peer that spoke and hung up before this process ran again was reached all the same.
  if (!socket.ibuf.empty()) return 0;
  // Takes back the name that sock_connect stored, as no peer was reached.
  socket.peer_name.reset();
  return sock_fail(sock_error::connect_failed);
}

Socket sock_accept(int s) {
  const Weak<sock_record> listener = require_nonlocal(s);
  if (!listener) return {};
  if (!listener->transport->listen || !listener->has_block()) return no_socket(sock_error::invalid);
  while (listener && listener->has_block()) {
    if (Socket connection = take_ready(*listener)) {
      // Restarts the age at acceptance, so time spent in the ready queue is not counted.
      sock_lookup(connection)->created = pc::now();
      return connection;
    }
    if (const int alert = proc_wait_event(listener.get())) return no_socket(alert);
  }
  return no_socket(sock_error::bad_socket);
}

sock_record* sock_clone_listener(sock_record& listener) {
  Socket connection = sock_allocate(*listener.transport);
  sock_record* clone = sock_lookup(connection);
  if (!clone) return nullptr;
  clone->settings = listener.settings;
  clone->owner = listener.owner;
  // The listener owns the clone until sock_accept takes it; the returned pointer carries no
  // ownership. Nothing is signalled here.
  listener.ready.push_back(std::move(connection));
  return clone;
}

void sock_wake(int s) {
  const sock_record* socket = sock_lookup(s);
  // Yields only if some process was really waiting.
  if (socket && proc_signal_event(socket) > 0) proc_yield();
}

void sock_detach(sock_record& socket, SocketEnd reason, Packet unread) {
  // Unread data is kept only after a normal end, where sock_recv_buffer can still deliver it
  // without a block.
  if (reason == SocketEnd::normal) buf_append(socket.ibuf, std::move(unread));
  socket.close_reason = reason;
  // Drops the block. The reason and the unread data are in place by now, so a woken process finds
  // them.
  socket.proto = {};
  proc_signal_event(&socket);
}

int sock_kick(int s) {
  sock_record* socket = require_nonlocal(s);
  if (!socket) return -1;
  if (!socket->transport->kick) return sock_fail(sock_error::invalid);
  if (!socket->has_block()) return sock_fail(sock_error::not_connected);
  return socket->transport->kick(*socket);
}

int sock_shutdown(int s, Shutdown how) {
  const Weak<sock_record> socket = sock_require(s);
  if (!socket) return -1;
  if (!socket->transport->shutdown) return sock_fail(sock_error::invalid);
  if (!socket->has_block()) return sock_fail(sock_error::not_connected);
  socket->transport->shutdown(*socket, how);
  // The transport's shutdown may have closed the socket, hence the test; the result is 0 either
  // way.
  if (socket) proc_signal_event(socket.get());
  return 0;
}

}  // namespace zorv
