// The local pipe that sits behind a local socket.

#include "mirt/kernel/socket/local.h"

namespace mirt {

int local_send(sock_record& socket, Packet chain) {
  local_socket_pair* pair = pair_of(socket);
  if (!pair) return sock_fail(sock_error::not_connected);
  if (socket.type == SocketType::local_datagram) {
    pair->queue.push_back(std::move(chain));
  } else if (!chain.empty()) {
    // All that a stream holds is one packet, so a reader takes everything at once. What fits goes into
    // the room that the last write left: a listing is flushed line by line, each line in a buffer of
    // its own, and the limit counts the bytes, not the buffers that hold them.
    if (pair->queue.empty()) pair->queue.emplace_back();
    Packet& queued = pair->queue.front();
    const MutableBytes room = queued.room();
    if (chain.length() <= room.size()) {
      queued.commit(buf_pull_bytes(chain, room.first(chain.length())));
    } else {
      buf_append(queued, std::move(chain));
    }
  }
  proc_signal_event(&socket);
  return 0;
}

int local_receive(sock_record& record, Packet* chain) {
  const Weak<sock_record> socket = &record;
  for (;;) {
    if (!socket) return sock_fail(sock_error::bad_socket);
    local_socket_pair* pair = pair_of(*socket);
    if (!pair) return sock_fail(sock_error::not_connected);
    if (!pair->queue.empty()) {
      Packet taken = buf_dequeue(pair->queue);
      // The pipe goes once it is drained; the socket's number stays taken until its holders close it.
      if (pair->queue.empty() && pair->close_when_drained) socket->block = {};
      proc_signal_event(socket.get());
      const auto count = static_cast<int>(taken.length());
      if (chain) *chain = std::move(taken);
      return count;
    }
    if (socket->noblock) return sock_fail(sock_error::would_block);
    if (const int value = proc_wait_event(socket.get())) return sock_fail(value);
  }
}

int local_queue_length(const sock_record& socket, int direction) {
  const local_socket_pair& pair = *pair_of(socket);
  if (socket.type == SocketType::local_datagram) return static_cast<int>(pair.queue.size());
  const size_t buffered = direction == 0 ? socket.input.length() : socket.output.length();
  return static_cast<int>(queued_bytes(pair) + buffered);
}

int shut_down_local(sock_record& socket) {
  if (!socket.has_block()) return sock_fail(sock_error::not_connected);
  local_socket_pair& pair = *std::get<Owned<local_socket_pair>>(socket.block);
  if (pair.queue.empty()) {
    socket.block = {};
  } else {
    pair.close_when_drained = true;
  }
  return 0;
}

}  // namespace mirt
