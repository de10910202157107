/*
 * Implements sockets that hand data from one process to another through a queue held in the
 * socket's own block. Sending appends to the queue, receiving takes its first packet, and both
 * signal the one event on which readers and writers wait. A stream merges its sends into a single
 * packet, while a datagram socket keeps them apart. The limits are not enforced here but by the
 * generic send code, after the packet has been queued.
 */
#include "zorv/kernel/socket/local.h"

#include "zorv/kernel/socket/transport.h"

namespace zorv {

/// A local socket is its own peer: what is sent on it is what is received from it.
struct local_socket_pair {
  PacketQueue queue;  ///< a stream keeps everything in one packet
  bool close_when_drained = false;
};

namespace {

// Since the test follows the queueing, these can be passed: a 3000-byte send enters an empty
// stream whole, and its sender then waits. The fifth datagram likewise fits, but holds its sender
// until one is taken.
constexpr size_t stream_limit_bytes = 2048;
constexpr size_t datagram_limit = 5;

local_socket_pair& pair_of(const sock_record& socket) {
  return *std::get<Owned<local_socket_pair>>(socket.proto);
}

size_t queued_bytes(const sock_record& socket) {
  const PacketQueue& queue = pair_of(socket).queue;
  // The front packet is the whole stream, so no sum is needed.
  return queue.empty() ? 0 : queue.front().length();
}

int local_open(sock_record& socket, uint8_t) {
  const Weak<sock_record> alive = &socket;
  auto pair = heap_new_wait<local_socket_pair>();
  // Memory may have been waited for, and the socket closed meanwhile; the reference must not be
  // touched before this test.
  if (!alive) return sock_fail(sock_error::bad_socket);
  socket.proto = std::move(pair);
  return 0;
}

int datagram_send(sock_record& socket, Packet packet, const socket_address*) {
  pair_of(socket).queue.push_back(std::move(packet));
  proc_signal_event(&socket);
  return 0;
}

int stream_send(sock_record& socket, Packet packet, const socket_address*) {
  // The reader would take an empty packet for the end.
  if (packet.empty()) return 0;
  PacketQueue& queue = pair_of(socket).queue;
  // buf_append needs a packet to add to, and a drained queue has none.
  if (queue.empty()) queue.emplace_back();
  buf_append(queue.front(), std::move(packet));
  proc_signal_event(&socket);
  return 0;
}

std::optional<int> local_receive(sock_record& socket, Packet& packet, socket_address&) {
  local_socket_pair& pair = pair_of(socket);
  // No value makes sock_recv_buffer wait for the next signal.
  if (pair.queue.empty()) return std::nullopt;
  packet = buf_dequeue(pair.queue);
  // Destroys the pair, so the reference to it must not be used below. The packet was moved out
  // beforehand and is still delivered.
  if (pair.queue.empty() && pair.close_when_drained) socket.proto = {};
  // Wakes senders held at the limit, and readers who must notice that the block is gone.
  proc_signal_event(&socket);
  return static_cast<int>(packet.length());
}

int stream_queue_length(const sock_record& socket, Queue which) {
  const size_t buffered = which == Queue::input ? socket.ibuf.length() : socket.obuf.size();
  // The queue counts for both directions, being output and input at once: with 100 bytes queued
  // and 20 in obuf, the output length is 120.
  return static_cast<int>(queued_bytes(socket) + buffered);
}

int datagram_queue_length(const sock_record& socket, Queue) {
  return static_cast<int>(pair_of(socket).queue.size());
}

void local_shutdown(sock_record& socket, Shutdown) {
  if (pair_of(socket).queue.empty()) {
    socket.proto = {};
  } else {
    // The block stays until local_receive has taken the last packet, so data already sent is not
    // lost.
    pair_of(socket).close_when_drained = true;
  }
}

}  // namespace

constexpr Transport local_stream_transport = {
    .type = SocketType::local_stream,
    .name = "Loc St",
    .family = Family::local,
    .open = local_open,
    .send = stream_send,
    .is_over_limit = [](const sock_record& socket) { return queued_bytes(socket) >= stream_limit_bytes; },
    .receive = local_receive,
    .queue_length = stream_queue_length,
    .shutdown = local_shutdown,
    .show = [](const sock_record& socket) { sock_show_queues(socket, "bytes"); },
};

constexpr Transport local_datagram_transport = {
    .type = SocketType::local_datagram,
    .name = "Loc Dg",
    .family = Family::local,
    .open = local_open,
    .send = datagram_send,
    .is_over_limit = [](const sock_record& socket) { return pair_of(socket).queue.size() >= datagram_limit; },
    .receive = local_receive,
    .queue_length = datagram_queue_length,
    .shutdown = local_shutdown,
    .show = [](const sock_record& socket) { sock_show_queues(socket, "packets"); },
};

void local_sock_gc() {
  for (int s = sock_next(0); s != -1; s = sock_next(s)) {
    const sock_record& socket = *sock_lookup(s);
    // Datagram sockets are left out, and a socket without a block has no queue for pair_of to
    // return.
    if (socket.transport != &local_stream_transport || !socket.has_block()) continue;
    for (Packet& queued : pair_of(socket).queue) buf_compact(queued);
  }
}

}  // namespace zorv
