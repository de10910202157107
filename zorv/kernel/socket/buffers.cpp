/*
 * Carries data between callers and a socket's transport, waiting where the transport cannot take
 * or give more. Text gathered in obuf leaves through queue_output and whole packets through
 * queue_packet; await_room then holds the sender until the transport is within its limit.
 * Receiving empties ibuf first and asks the transport after that. Other processes may close the
 * socket during a wait, so a Weak is held across it and tested before the socket is used again.
 */
#include <algorithm>

#include "zorv/kernel/socket/lzw_stream.h"
#include "zorv/kernel/socket/transport.h"

namespace zorv {
namespace {

/// Hands the packet to the transport and returns its length. May yield.
int queue_packet(sock_record& socket, Packet packet, const socket_address* to) {
  const Transport& transport = *socket.transport;
  // Taken now, because the packet has been moved away by the time the result is known.
  const int length = static_cast<int>(packet.length());
  if (transport.connectionless) {
    if (sock_autobind(socket) == -1) return -1;
    // An explicit address wins over the stored peer name; with neither, the send fails.
    if (!to && socket.peer_name) to = &*socket.peer_name;
    if (!to) return sock_fail(sock_error::not_connected);
  } else if (!socket.has_block()) {
    return sock_fail(sock_error::not_connected);
  }
  return transport.send(socket, std::move(packet), to) == -1 ? -1 : length;
}

/// The same for the text that has been written. May wait, for memory.
int queue_output(sock_record& socket, const socket_address* to) {
  // Comes before the size is read, so that what the encoder still holds is counted.
  if (socket.lzw) lzw_flush(socket);
  const Weak<sock_record> alive = &socket;
  const size_t wanted = socket.obuf.size();
  Packet packet = buf_alloc_wait(wanted);
  if (!alive) return sock_fail(sock_error::bad_socket);

  // Another process may have sent some of it meanwhile.
  const size_t count = std::min(wanted, socket.obuf.size());
  // If 300 bytes were wanted and another process sent 200 during the wait, 100 go now; if it sent
  // them all, nothing is queued and the result is 0. Text added meanwhile stays for the next call.
  if (count == 0) return 0;
  std::copy_n(socket.obuf.begin(), count, packet.room().begin());
  packet.commit(count);
  // Erased before the hand-over, which may yield: another process would otherwise find the same
  // text and send it twice.
  socket.obuf.erase(0, count);
  return queue_packet(socket, std::move(packet), to);
}

/// Returns `sent`, the result of queueing, once the socket is within its limit again. May wait.
int await_room(const Weak<sock_record>& socket, int sent) {
  if (sent == -1) return -1;
  while (socket) {
    const Transport& transport = *socket->transport;
    if (!transport.is_over_limit) return sent;
    if (!socket->has_block()) return sock_fail(transport.error_when_gone);
    if (!transport.is_over_limit(*socket)) return sent;
    // The packet is already queued here, so would_block tells of a full queue and not of a refused
    // packet.
    if (socket->settings.noblock) return sock_fail(sock_error::would_block);
    if (!proc_may_block()) return sent;
    if (const int alert = proc_wait_event(socket.get())) return sock_fail(alert);
  }
  return sock_fail(sock_error::bad_socket);
}

int copy_out(int s, MutableBytes into, socket_address* from) {
  // Returns before receiving, so an empty buffer costs no packet.
  if (into.empty()) return 0;
  Packet packet;
  const int length = sock_recv_buffer(s, packet, from);
  return length <= 0 ? length : static_cast<int>(buf_peek(packet, into));
}

}  // namespace

bool sock_has_pending_output(const sock_record& socket) {
  return !socket.obuf.empty() || (socket.lzw && socket.lzw->encoder.has_pending());
}

int sock_push_output(sock_record& socket) {
  if (!sock_has_pending_output(socket)) return 0;
  const Weak<sock_record> alive = &socket;
  return await_room(alive, queue_output(socket, nullptr));
}

int sock_send_buffer(int s, Packet packet, const socket_address* to) {
  const Weak<sock_record> socket = sock_require(s);
  if (!socket) return -1;
  // Written text goes first, to the same address, so that the peer gets everything in the order it
  // was produced. The limit is awaited once, after both.
  if (sock_has_pending_output(*socket) && queue_output(*socket, to) == -1) return -1;
  if (!socket) return sock_fail(sock_error::bad_socket);
  return await_room(socket, queue_packet(*socket, std::move(packet), to));
}

int sock_recv_buffer(int s, Packet& packet, socket_address* from) {
  packet = {};
  socket_address unwanted;
  const Weak<sock_record> socket = sock_lookup(s);
  while (socket) {
    // Tested before has_block, because sock_detach leaves unread data here after the block is
    // gone.
    if (!socket->ibuf.empty()) {
      packet = std::move(socket->ibuf);
      return static_cast<int>(packet.length());
    }
    const Transport& transport = *socket->transport;
    if (!transport.receive) return 0;
    if (!socket->has_block()) return sock_fail(sock_error::not_connected);
    // No value means that nothing has come yet, and the loop waits; a value, even 0 or -1, is
    // final.
    if (const auto result = transport.receive(*socket, packet, from ? *from : unwanted)) return *result;
    if (const int alert = proc_wait_event(socket.get())) return sock_fail(alert);
  }
  return sock_fail(sock_error::bad_socket);
}

int sock_recv(int s, MutableBytes into) { return copy_out(s, into, nullptr); }

int sock_recvfrom(int s, MutableBytes into, socket_address& from) { return copy_out(s, into, &from); }

int sock_write(int s, Bytes bytes) {
  const auto peer = sock_get_peer_name(s);
  return peer ? sock_write_to(s, bytes, *peer) : -1;
}

int sock_write_to(int s, Bytes bytes, const socket_address& to) {
  return sock_send_buffer(s, buf_from_data(bytes), &to);
}

int sock_queue_length(int s, Queue which) {
  const sock_record* socket = sock_require(s);
  if (!socket || !socket->transport->queue_length) return -1;
  if (!socket->has_block()) return sock_fail(sock_error::not_connected);
  // The unit is the transport's own: a local stream counts bytes, a local datagram socket packets.
  return socket->transport->queue_length(*socket, which);
}

bool sock_is_over_limit(int s) {
  const sock_record* socket = sock_lookup(s);
  return socket && socket->has_block() && socket->transport->is_over_limit &&
         socket->transport->is_over_limit(*socket);
}

}  // namespace zorv
