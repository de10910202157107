// The calls that set a socket up and take it down. Each goes by the socket's type to its transport.

#include <algorithm>
#include <optional>

#include "mirt/kernel/socket/record.h"

namespace mirt {

// The port that the next automatic internet bind takes; `sock_autobind` keeps it within 1024 to
// 65535.
uint16_t next_auto_port = 1024;

namespace {

constexpr uint16_t first_auto_port = 1024;
constexpr int address_length = 16;
// `sock_is_over_limit` compares with >=, so a local stream counts as full from 2048 queued bytes
// on, and a datagram pair from its 5th packet on.
constexpr size_t local_stream_limit = 2048;  ///< bytes
constexpr size_t local_datagram_limit = 5;   ///< packets

/// As `sock_require`, for the calls that mean nothing on a local socket.
sock_record* require_nonlocal(int s) {
  sock_record* socket = sock_require(s);
  if (socket && is_local(*socket)) {
    // The reason is left in `sock_errno`, so callers that get null simply return -1.
    sock_errno = sock_error::not_supported;
    return nullptr;
  }
  return socket;
}

// The family and the length must both match: an internet address of 16 bytes passes for TCP, one
// of 15 does not. Types not listed, raw IP among them, accept anything.
bool sock_check_address(SocketType type, const socket_address& address, int length) {
  switch (type) {
    case SocketType::tcp:
    case SocketType::udp: return address.family == sock_family::internet && length == address_length;
    case SocketType::ax25_i:
    case SocketType::ax25_ui: return address.family == sock_family::ax25 && length == address_length;
    default: return true;
  }
}

}  // namespace

// Binds a socket that has no local name yet, through `sock_bind`, so its checks and its effects,
// such as taking the UI slot, apply here too. An AX.25 name is left with an all-zero callsign,
// which `sock_ax25_connect` replaces with the interface's own call.
int sock_autobind(int s, int family) {
  socket_address local{.family = static_cast<uint16_t>(family)};
  if (family == sock_family::internet) {
    local.port = next_auto_port++;
    // After 65535 the 16-bit counter wraps to 0, and the next port is 1024 again; neither 0 nor a
    // port below 1024 is handed out here.
    if (next_auto_port == 0) next_auto_port = first_auto_port;
  }
  return sock_bind(s, &local, address_length);
}

// Stores a copy of the address, so the caller's may be a temporary. The length is kept as given
// and is not derived from the record.
void sock_set_name(Owned<socket_address>& name, int& length, const socket_address& address,
                   int given_length) {
  name = heap_new_wait<socket_address>(address);
  length = given_length;
}

namespace {

/// The socket type that a family and a kind make, and the end-of-line sequence of its text mode.
struct socket_shape {
  SocketType type = SocketType::not_used;
  const char* eol = "";
};

/// Nothing for an unknown family; a type not used for a kind that the family lacks.
std::optional<socket_shape> shape_of(int family, int kind) {
  switch (family) {
    case sock_family::internet:
      if (kind == sock_kind::stream) return socket_shape{SocketType::tcp, "\r\n"};
      if (kind == sock_kind::datagram) return socket_shape{SocketType::udp};
      if (kind == sock_kind::raw) return socket_shape{SocketType::raw_ip};
      // The family is known but the kind is not: the type stays not used, so `sock_create` reports
      // the kind as unsupported and not the family.
      return socket_shape{};
    case sock_family::ax25:
      if (kind == sock_kind::stream) return socket_shape{SocketType::ax25_i, "\r"};
      if (kind == sock_kind::datagram) return socket_shape{SocketType::ax25_ui, "\r"};
      return socket_shape{};
    case sock_family::local:
      if (kind == sock_kind::stream) return socket_shape{SocketType::local_stream};
      if (kind == sock_kind::datagram) return socket_shape{SocketType::local_datagram};
      return socket_shape{};
    default: return std::nullopt;
  }
}

}  // namespace

int sock_create(int family, int kind, int protocol) {
  const auto shape = shape_of(family, kind);
  if (!shape) return sock_fail(sock_error::family_not_supported);
  if (shape->type == SocketType::not_used) return sock_fail(sock_error::kind_not_supported);
  Owned<local_socket_pair> pair;
  if (family == sock_family::local) {
    // Made before a slot is looked for, so when none is free the pair is still held by this
    // function and goes with it on return.
    pair = heap_new_wait<local_socket_pair>();
    pair->limit = shape->type == SocketType::local_stream ? local_stream_limit : local_datagram_limit;
  }
  sock_record* socket = sock_free_slot();
  if (!socket) return sock_fail(sock_error::no_free_socket);
  socket->type = shape->type;
  socket->owner = current_process;
  // Only the characters are copied, without the closing zero: two for TCP, one for AX.25, none for
  // the other types.
  std::copy_n(shape->eol, std::char_traits<char>::length(shape->eol), socket->eol.begin());
  if (pair) socket->block = std::move(pair);
  if (shape->type == SocketType::raw_ip && raw_open(*socket, protocol) == -1) {
    // Gives the slot back, as no number was returned that the caller could close.
    socket->type = SocketType::not_used;
    return -1;
  }
  return sock_number(*socket);
}

// A socket is bound once; a second call fails because the local name is already set.
int sock_bind(int s, const socket_address* address, int length) {
  sock_record* socket = require_nonlocal(s);
  if (!socket) return -1;
  if (!address) return sock_fail(sock_error::no_address);
  if (socket->local_name) return sock_fail(sock_error::not_supported);
  if (!sock_check_address(socket->type, *address, length)) return sock_fail(sock_error::bad_local_address);
  sock_set_name(socket->local_name, socket->local_length, *address, length);
  // The transport gets nothing but the record, so the name has to be stored first.
  if (socket->type == SocketType::udp) return sock_udp_bind(*socket);
  if (socket->type == SocketType::ax25_ui) {
    // One AX.25 datagram socket at a time holds the slot, and -1 means that it is free.
    // `sock_shutdown` frees it again.
    if (ui_socket != -1) return sock_fail(sock_error::ui_slot_taken);
    ui_socket = s;
  }
  return 0;
}

int sock_listen(int s, int backlog) {
  sock_record* socket = require_nonlocal(s);
  if (!socket) return -1;
  // A block means that the socket already listens or has a connection.
  if (socket->has_block()) return sock_fail(sock_error::in_use);
  if (socket->type == SocketType::tcp) return sock_tcp_listen(*socket, backlog);
  if (socket->type == SocketType::ax25_i) return sock_ax25_listen(*socket, backlog);
  return sock_fail(sock_error::invalid);
}

int sock_connect(int s, const socket_address* address, int length) {
  sock_record* socket = require_nonlocal(s);
  if (!socket) return -1;
  if (!address) return sock_fail(sock_error::no_address);
  if (!sock_check_address(socket->type, *address, length)) return sock_fail(sock_error::family_not_supported);
  // Raw IP sockets are exempt because they are opened in `sock_create`, before any connect; for
  // them this call may set the peer again.
  if (socket->has_block() && socket->type != SocketType::raw_ip) return sock_fail(sock_error::in_use);

  // Stored before the transport is called, because `sock_ax25_connect` reads the peer from the
  // record. The failures below clear it again.
  sock_set_name(socket->peer_name, socket->peer_length, *address, length);
  const bool in_ax25 = socket->type == SocketType::ax25_i || socket->type == SocketType::ax25_ui;
  if (!socket->local_name && sock_autobind(s, in_ax25 ? sock_family::ax25 : sock_family::internet) == -1) {
    socket->peer_name = nullptr;
    return -1;
  }
  switch (socket->type) {
    case SocketType::tcp: return sock_tcp_connect(*socket);
    case SocketType::ax25_i: return sock_ax25_connect(*socket);
    // Nothing is sent here: the stored peer is just the default destination when a send names
    // none.
    case SocketType::udp:
    case SocketType::ax25_ui:
    case SocketType::raw_ip: return 0;
    default: socket->peer_name = nullptr; return sock_fail(sock_error::invalid);
  }
}

int sock_accept(int s, socket_address* peer, int* length) {
  // Held weakly, since the socket can go while this process waits.
  const Weak<sock_record> listener = require_nonlocal(s);
  if (!listener) return -1;
  if (!listener->has_block() || (listener->type != SocketType::tcp && listener->type != SocketType::ax25_i))
    return sock_fail(sock_error::invalid);
  // `ready` holds the numbers of cloned connections, and `ready_itself` says that the listener
  // became the connection. The block is tested again each time round, because the link may end
  // during the wait.
  while (listener->has_block() && listener->ready.empty() && !listener->ready_itself) {
    if (listener->noblock) return sock_fail(sock_error::would_block);
    if (const int value = proc_wait_event(listener.get())) return sock_fail(value);
    // Must come before the loop condition, which reads the listener again.
    if (!listener) return sock_fail(sock_error::bad_socket);
  }
  if (!listener->has_block()) return sock_fail(sock_error::bad_socket);

  int connection = s;
  // Clears the flag while testing it, so one connection is handed out once. When it was set, the
  // result is `s` itself; otherwise it is the oldest number in the queue.
  if (!std::exchange(listener->ready_itself, false)) {
    // The caller takes over the reference that the queue held.
    connection = listener->ready.front();
    listener->ready.pop_front();
  }
  if (peer && length) {
    const sock_record& taken = *sock_lookup(connection);
    copy_name(taken.peer_name, taken.peer_length, peer, length);
  }
  return connection;
}

// A number with no socket gives an empty result. The pointers are borrowed: they stay valid only
// as long as the socket's block does, so they should not be kept across a wait.
sock_connection sock_connection_of(int s) {
  const sock_record* socket = sock_lookup(s);
  if (!socket) return {};
  sock_connection connection{.type = static_cast<int>(socket->type), .has_block = socket->has_block()};
  if (const auto* tcb = std::get_if<TCB*>(&socket->block)) connection.tcb = *tcb;
  if (const auto* link = std::get_if<AXCB*>(&socket->block); link && socket->type == SocketType::ax25_i) {
    connection.axcb = *link;
  }
  return connection;
}

// Works on the two stream transports only, and only while they have a block.
int sock_kick(int s) {
  sock_record* socket = require_nonlocal(s);
  if (!socket) return -1;
  if (socket->type != SocketType::tcp && socket->type != SocketType::ax25_i)
    return sock_fail(sock_error::invalid);
  if (!socket->has_block()) return sock_fail(sock_error::not_connected);
  if (socket->type == SocketType::tcp) return sock_tcp_kick(*socket);
  if (socket->type == SocketType::ax25_i) return sock_ax25_kick(*socket);
  return sock_fail(sock_error::invalid);
}

namespace {

/// Each kind of socket shuts down in its own way; the result is -1 when it cannot.
int shut_down_by_type(sock_record& socket, int s, int how) {
  switch (socket.type) {
    case SocketType::ax25_ui:
      // The socket lets go of the slot; its number stays taken until the holders close it.
      if (ui_socket == s) ui_socket = -1;
      return 0;
    case SocketType::local_stream:
    case SocketType::local_datagram: return shut_down_local(socket);
    case SocketType::raw_ip:
      if (!socket.has_block()) return sock_fail(sock_error::not_connected);
      raw_release(socket);
      return 0;
    case SocketType::udp:
      if (!socket.has_block()) return sock_fail(sock_error::not_connected);
      sock_udp_release(socket);
      return 0;
    case SocketType::tcp: return sock_tcp_shutdown(socket, how) == -1 ? -1 : 0;
    case SocketType::ax25_i: return sock_ax25_shutdown(socket, how) == -1 ? -1 : 0;
    case SocketType::netrom3:
    case SocketType::netrom: return sock_fail(sock_error::invalid);
    default:
      if (!socket.has_block()) return sock_fail(sock_error::not_connected);
      return sock_fail(sock_error::invalid);
  }
}

}  // namespace

// After a successful shutdown the socket's waiters are woken to look at its state again. A receive
// blocked on the UI slot, for example, then finds that `ui_socket` is no longer its number and
// returns an error.
int sock_shutdown(int s, int how) {
  sock_record* socket = sock_require(s);
  if (!socket) return -1;
  // A stream's shutdown may free the socket itself; then nobody is left to wake.
  const Weak<sock_record> held = socket;
  if (shut_down_by_type(*socket, s, how) == -1) return -1;
  if (!held) return 0;
  proc_signal_event(socket);
  return 0;
}

// The event is the record's address, the same one that the waiting loops pass to
// `proc_wait_event`. As this yields, other processes may run before it returns, and callers must
// expect sockets and links to have changed.
void sock_wake_and_yield(int s) {
  if (const sock_record* socket = sock_lookup(s)) {
    proc_signal_event(socket);
    proc_yield();
  }
}

// Wakes without yielding, so the caller carries on first.
void sock_wake_all(int s) {
  if (const sock_record* socket = sock_lookup(s)) proc_signal_event(socket);
}

// Picks the socket for an incoming connection. Without cloning it is the listener itself; with
// cloning it is a new slot that takes over the listener's owner and modes, or null when none is
// free, and then the listener is left as it was. The block and the names are still the caller's to
// fill in.
sock_record* sock_accept_connection(sock_record& listener, bool clone) {
  if (!clone) {
    listener.ready_itself = true;
    return &listener;
  }
  sock_record* connection = sock_free_slot();
  if (!connection) return nullptr;
  connection->type = listener.type;
  connection->owner = listener.owner;
  connection->noblock = listener.noblock;
  connection->eol = listener.eol;
  connection->mode = listener.mode;
  connection->flush_char = listener.flush_char;
  // Queued but not announced: the acceptor is woken by `sock_announce_connection`, once the caller
  // has set the block and names.
  listener.ready.push_back(sock_number(*connection));
  return connection;
}

void sock_announce_connection(int listener) { sock_wake_and_yield(listener); }

void sock_connection_gone(sock_record& socket, const CloseReasons& reasons, Packet unread) {
  // With a first reason of 0 the unread data joins `input`, which `sock_recv_buffer` hands out
  // before it looks at the block. With another reason it is dropped.
  if (reasons[0] == 0) buf_append(socket.input, std::move(unread));
  socket.close_reasons = reasons;
  // Emptied before the signal, so that woken readers and senders find no block and stop waiting.
  // The link itself is not freed here; its upcall does that afterwards.
  socket.block = {};
  proc_signal_event(&socket);
}

}  // namespace mirt
