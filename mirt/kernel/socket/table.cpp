#include <memory>

#include "mirt/kernel/socket/record.h"

namespace mirt {

int socket_count = 60;
int ax25_listener_socket = -1;
int ui_socket = -1;

namespace {

/// On the node's heap, made once and never freed: a `Socket` in some static object may outlast anything.
sock_record* socket_table = nullptr;

/// Lets go of everything the socket holds. The slot is free again, and whoever waits on it or holds a
/// `Weak` to it finds that out. Output still pending is only queued: a close never waits.
void sock_release(sock_record& socket) {
  // A socket is often closed on the way out of a failure whose error is still to be reported.
  const int error = sock_errno;
  const NoWait no_wait;
  const int s = sock_number(socket);
  sock_flush(s);
  socket.input = {};
  if (socket.type == SocketType::raw_ip) raw_release(socket);
  if (socket.type == SocketType::tcp) sock_tcp_release(socket);
  if (socket.type == SocketType::ax25_i) sock_ax25_release(socket);
  if (socket.type == SocketType::udp) sock_udp_release(socket);
  // Neither global may come to name a socket made later with the same number.
  if (ui_socket == s) ui_socket = -1;
  if (ax25_listener_socket == s) ax25_listener_socket = -1;

  // Closing the pending connections comes back here, so it waits until the slot is clean.
  const std::deque<int> pending = std::move(socket.ready);
  std::destroy_at(&socket);
  std::construct_at(&socket);
  proc_signal_event(&socket);
  for (const int connection : pending) sock_close(connection);
  sock_errno = error;
}

}  // namespace

void sock_table_init() {
  if (socket_table) return;
  const auto count = static_cast<size_t>(socket_count);
  socket_table = static_cast<sock_record*>(heap_alloc_wait(count * sizeof(sock_record)));
  for (size_t slot = 0; slot < count; ++slot) std::construct_at(&socket_table[slot]);
}

sock_record* sock_lookup(int s) {
  if (!socket_table || s < first_socket || s >= first_socket + socket_count) return nullptr;
  sock_record& socket = socket_table[s - first_socket];
  return socket.type == SocketType::not_used ? nullptr : &socket;
}

sock_record* sock_require(int s) {
  sock_record* socket = sock_lookup(s);
  if (!socket) sock_errno = sock_error::bad_socket;
  return socket;
}

int sock_number(const sock_record& socket) { return first_socket + static_cast<int>(&socket - socket_table); }

sock_record* sock_free_slot() {
  for (int slot = 0; socket_table && slot < socket_count; ++slot) {
    if (socket_table[slot].type == SocketType::not_used) return &socket_table[slot];
  }
  return nullptr;
}

int sock_add_ref(int s) {
  sock_record* socket = sock_require(s);
  if (!socket) return -1;
  ++socket->references;
  return 0;
}

int sock_close(int s) {
  sock_record* socket = sock_require(s);
  if (!socket) return -1;
  if (--socket->references <= 0) sock_release(*socket);
  return 0;
}

Socket::Socket(const Socket& other) : number_(sock_add_ref(other.number_) == 0 ? other.number_ : none) {}

Socket::~Socket() {
  if (number_ != none) sock_close(number_);
}

process_record* sock_set_owner(int s, process_record* owner) {
  sock_record* socket = sock_require(s);
  if (!socket) return nullptr;
  process_record* before = socket->owner;
  if (owner) socket->owner = owner;
  return before;
}

void sock_abort_owned(process_record& process) {
  const NoWait no_wait;
  for (int s = first_socket; s < first_socket + socket_count; ++s) {
    sock_record* socket = sock_lookup(s);
    if (!socket || socket->owner != &process) continue;
    // The owner is going, and `socket` must not show a freed record.
    socket->owner = nullptr;
    sock_shutdown(s, 2);
  }
}

}  // namespace mirt
