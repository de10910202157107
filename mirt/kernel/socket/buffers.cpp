// Sending and receiving chains of buffers and runs of bytes, and the lengths of a socket's queues.

#include "mirt/kernel/socket/local.h"
#include "mirt/kernel/socket/record.h"

namespace mirt {
namespace {

/// Returns `count`, what was queued, once the socket is within its limit again. The processes that must
/// keep running only queue. May wait. A link that goes while its sender waits is a bad socket, and any
/// alert interrupts that sender; a TCP connection that goes is one no longer connected.
int await_room(const Weak<sock_record>& socket, int count) {
  const bool link = socket->type == SocketType::ax25_i;
  for (;;) {
    if (!socket) return sock_fail(sock_error::bad_socket);
    if (!socket->has_block()) return sock_fail(link ? sock_error::bad_socket : sock_error::not_connected);
    if (!sock_is_over_limit(*socket)) return count;
    if (socket->noblock) return sock_fail(sock_error::would_block);
    if (!proc_may_block()) return count;
    if (const int value = proc_wait_event(socket.get()))
      return sock_fail(link ? sock_error::interrupted : value);
  }
}

/// Hands one chain to the transport. With `wait` it then waits for room. May wait.
int send_one(const Weak<sock_record>& socket, Packet chain, const socket_address* to, bool wait) {
  const auto count = static_cast<int>(chain.length());
  switch (socket->type) {
    case SocketType::local_stream:
    case SocketType::local_datagram: {
      if (local_send(*socket, std::move(chain)) == -1) return -1;
      return wait ? await_room(socket, count) : count;
    }
    case SocketType::udp:
    case SocketType::raw_ip:
    case SocketType::ax25_ui:
      if (!socket->local_name && sock_autobind(sock_number(*socket), socket->type == SocketType::ax25_ui
                                                                         ? sock_family::ax25
                                                                         : sock_family::internet) == -1)
        return -1;
      if (!to && !socket->peer_name) return sock_fail(sock_error::not_connected);
      if (socket->type == SocketType::raw_ip)
        return raw_send(*socket, std::move(chain), to ? *to : *socket->peer_name);
      if (socket->type == SocketType::udp)
        return sock_udp_send(*socket, std::move(chain), to ? *to : *socket->peer_name);
      return sock_ax25_send_ui(*socket, std::move(chain), to ? *to : *socket->peer_name);
    case SocketType::tcp:
      if (!socket->local_name || !socket->has_block()) return sock_fail(sock_error::not_connected);
      if (sock_tcp_send(*socket, std::move(chain)) == -1) return -1;
      return wait ? await_room(socket, count) : count;
    case SocketType::ax25_i:
      if (!socket->local_name || !socket->has_block()) return sock_fail(sock_error::not_connected);
      if (sock_ax25_send(*socket, std::move(chain)) == -1) return -1;
      return wait ? await_room(socket, count) : count;
    default:
      if (!socket->local_name || !socket->has_block()) return sock_fail(sock_error::not_connected);
      return sock_fail(sock_error::invalid);
  }
}

}  // namespace

bool sock_is_over_limit(const sock_record& socket) {
  if (socket.type == SocketType::tcp) return sock_tcp_over_limit(socket);
  if (socket.type == SocketType::ax25_i) return sock_ax25_over_limit(socket);
  const local_socket_pair* pair = pair_of(socket);
  if (!pair) return false;
  if (socket.type == SocketType::local_stream) return queued_bytes(*pair) >= pair->limit;
  return pair->queue.size() >= pair->limit;
}

int sock_queue_length(int s, int direction) {
  const sock_record* socket = sock_require(s);
  if (!socket) return -1;
  if (direction != 0 && direction != 1) return sock_fail(sock_error::not_supported);
  if (socket->type == SocketType::ax25_ui) return 0;
  if (!socket->has_block()) return sock_fail(sock_error::not_connected);
  if (is_local(*socket)) return local_queue_length(*socket, direction);
  if (socket->type == SocketType::raw_ip) return raw_queue_length(*socket, direction);
  if (socket->type == SocketType::tcp) return sock_tcp_queue_length(*socket, direction);
  if (socket->type == SocketType::ax25_i) return sock_ax25_queue_length(*socket, direction);
  if (socket->type == SocketType::udp) return sock_udp_queue_length(*socket, direction);
  return sock_fail(sock_error::invalid);
}

int sock_recv_buffer(int s, Packet* chain, int, socket_address* from, int* length) {
  const Weak<sock_record> socket = sock_require(s);
  if (!socket) return -1;
  Packet received;
  int count = -1;
  if (!socket->input.empty()) {
    // What character input left over goes first, whole.
    received = std::move(socket->input);
    count = static_cast<int>(received.length());
  } else {
    switch (socket->type) {
      case SocketType::local_stream:
      case SocketType::local_datagram: count = local_receive(*socket, &received); break;
      case SocketType::raw_ip: count = raw_receive(socket, &received, from, length); break;
      case SocketType::tcp: count = sock_tcp_receive(socket, &received); break;
      case SocketType::ax25_i: count = sock_ax25_receive(socket, &received); break;
      case SocketType::udp: count = sock_udp_receive(socket, &received, from, length); break;
      case SocketType::ax25_ui:
        // Nothing delivers frames to this socket. A blocking receive on the slot waits until the socket
        // lets go of it, or an alert ends the wait.
        while (socket && ui_socket == s) {
          if (socket->noblock) return sock_fail(sock_error::would_block);
          if (const int value = proc_wait_event(socket.get())) return sock_fail(value);
        }
        return sock_fail(socket ? sock_error::not_connected : sock_error::bad_socket);
      default:
        if (!socket->has_block()) return sock_fail(sock_error::not_connected);
        return sock_fail(sock_error::invalid);
    }
  }
  if (count != -1 && chain) *chain = std::move(received);
  return count;
}

int sock_send_buffer(int s, Packet chain, int, const socket_address* to, int length) {
  static_cast<void>(length);
  const Weak<sock_record> socket = sock_require(s);
  if (!socket) return -1;
  if (!socket->output.empty()) {
    // Text written earlier goes out before the chain.
    if (send_one(socket, std::move(socket->output), to, false) == -1) return -1;
    if (!socket) return sock_fail(sock_error::bad_socket);
  }
  socket->output = {};
  return send_one(socket, std::move(chain), to, true);
}

int sock_recvfrom(int s, MutableBytes into, int flags, socket_address* from, int* length) {
  if (into.empty()) return 0;
  Packet chain;
  const int count = sock_recv_buffer(s, &chain, flags, from, length);
  return count <= 0 ? count : static_cast<int>(buf_peek(chain, into));
}

int sock_recv(int s, MutableBytes into, int flags) { return sock_recvfrom(s, into, flags, nullptr, nullptr); }

int sock_write_to(int s, Bytes data, int flags, const socket_address* to, int length) {
  return sock_send_buffer(s, buf_from_data(data), flags, to, length);
}

int sock_write(int s, Bytes data, int flags) {
  socket_address peer;
  int length = sizeof peer;
  if (sock_get_peer_name(s, &peer, &length) == -1) return -1;
  return sock_write_to(s, data, flags, &peer, length);
}

}  // namespace mirt
