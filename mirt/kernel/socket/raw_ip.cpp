// Raw IP sockets: one of the few files where the socket layer calls up into a transport.

#include "mirt/net/ip/raw_ip.h"

#include "mirt/kernel/socket/record.h"
#include "mirt/net/ip/ip.h"

namespace mirt {
namespace {

// Null both for a socket of another kind and for one whose block was released, as the variant then
// holds something else.
raw_ip_control_block* receiver_of(const sock_record& socket) {
  auto* const* receiver = std::get_if<raw_ip_control_block*>(&socket.block);
  return receiver ? *receiver : nullptr;
}

/// A datagram was queued: the receiver does not know its socket, so the table is searched.
void sock_raw_ip_upcall(raw_ip_control_block& block) {
  // Only the first socket that holds this block is woken; a slot not in use gives a null record
  // and is passed over.
  for (int s = first_socket; s < first_socket + socket_count; ++s) {
    const sock_record* socket = sock_lookup(s);
    if (socket && receiver_of(*socket) == &block) return sock_wake_and_yield(s);
  }
}

}  // namespace

int raw_open(sock_record& socket, int protocol) {
  // The cast keeps the low eight bits, so 257 would bind protocol 1.
  raw_ip_control_block* receiver = raw_ip_bind(static_cast<uint8_t>(protocol), sock_raw_ip_upcall);
  if (!receiver) return sock_fail(sock_error::no_free_socket);
  socket.block = receiver;
  return 0;
}

void raw_release(sock_record& socket) {
  if (raw_ip_control_block* receiver = receiver_of(socket)) raw_ip_release(*receiver);
  // With the block emptied, a second release does nothing, and a reader that wakes later gets
  // `not_connected` instead of a stale pointer.
  socket.block = {};
}

int raw_receive(const Weak<sock_record>& socket, Packet* chain, socket_address* from, int* length) {
  // Each pass tests socket and receiver afresh, for either may go during the wait, and another
  // reader may have emptied the queue.
  for (;;) {
    if (!socket) return sock_fail(sock_error::bad_socket);
    raw_ip_control_block* receiver = receiver_of(*socket);
    if (!receiver) return sock_fail(sock_error::not_connected);
    if (!receiver->queue.empty()) {
      Packet datagram = buf_dequeue(receiver->queue);
      const auto header = decode_ip_header(datagram);
      if (from && length && *length >= 16) {
        *from = {.family = sock_family::internet, .address = header ? header->source : 0};
        *length = 16;
      }
      // Counted before the chain is moved out to the caller.
      const auto count = static_cast<int>(datagram.length());
      if (chain) *chain = std::move(datagram);
      return count;
    }
    // Tested after the queue, so a socket that must not wait still gets what is queued.
    if (socket->noblock) return sock_fail(sock_error::would_block);
    if (const int value = proc_wait_event(socket.get())) return sock_fail(value);
  }
}

int raw_send(sock_record& socket, Packet chain, const socket_address& to) {
  const raw_ip_control_block* receiver = receiver_of(socket);
  if (!receiver) return sock_fail(sock_error::not_connected);
  const auto count = static_cast<int>(chain.length());
  // Without a local name the source passed on is 0.
  const uint32_t source = socket.local_name ? socket.local_name->address : 0;
  if (ip_transmit(source, to.address, receiver->protocol, 0, 0, std::move(chain)) == -1)
    return sock_fail(sock_error::invalid);
  return count;
}

int raw_queue_length(const sock_record& socket, int direction) {
  return direction == 0 ? static_cast<int>(receiver_of(socket)->queue.size()) : 0;
}

}  // namespace mirt
