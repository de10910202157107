#include "zorv/net/ip/raw_ip.h"

#include "zorv/kernel/socket/transport.h"
#include "zorv/net/ip/ip.h"

namespace zorv {
namespace {

raw_ip_control_block& block_of(const sock_record& socket) {
  return *std::get<raw_ip_control_block*>(socket.proto);
}

void sock_raw_ip_upcall(raw_ip_control_block& block) { sock_wake(block.user); }

int raw_open(sock_record& socket, uint8_t protocol) {
  const NoWait no_wait;
  raw_ip_control_block* block = raw_ip_bind(protocol, sock_raw_ip_upcall);
  block->user = socket.number;
  socket.proto = block;
  return 0;
}

int raw_send(sock_record& socket, Packet packet, const socket_address* to) {
  if (!socket.has_block()) return sock_fail(sock_error::not_connected);
  const int result = ip_transmit(socket.local_name->address, to->address, block_of(socket).protocol, 0, 0,
                                 std::move(packet));
  return result == -1 ? sock_fail(sock_error::invalid) : 0;
}

std::optional<int> raw_receive(sock_record& socket, Packet& packet, socket_address& from) {
  while (Packet datagram = buf_dequeue(block_of(socket).rcvq)) {
    const auto header = decode_ip_header(datagram);
    if (!header) continue;
    from = internet_address(header->source, 0);
    packet = std::move(datagram);
    return static_cast<int>(packet.length());
  }
  return std::nullopt;
}

int raw_queue_length(const sock_record& socket, Queue which) {
  return which == Queue::input ? static_cast<int>(block_of(socket).rcvq.size()) : 0;
}

void raw_close(sock_record& socket) {
  raw_ip_release(&block_of(socket));
  socket.proto = {};
}

}  // namespace

constexpr Transport raw_ip_transport = {
    .type = SocketType::raw_ip,
    .name = "Raw IP",
    .family = Family::internet,
    .connectionless = true,
    .open = raw_open,
    .send = raw_send,
    .receive = raw_receive,
    .queue_length = raw_queue_length,
    .shutdown = [](sock_record& socket, Shutdown) { raw_close(socket); },
    .close = raw_close,
    .show = [](const sock_record& socket) { sock_show_queues(socket, "packets"); },
};

}  // namespace zorv
