#include "zorv/net/udp/udp.h"

#include "zorv/kernel/socket/transport.h"

namespace zorv {
namespace {

UCB& ucb_of(const sock_record& socket) { return *std::get<UCB*>(socket.proto); }

void sock_udp_upcall(iface*, UCB& ucb, int) { sock_wake(ucb.user); }

int port_bind(sock_record& socket) {
  const NoWait no_wait;
  UCB* ucb =
      udp_bind_port({socket.local_name->address, socket.local_name->port}, sock_udp_upcall, socket.number);
  if (!ucb) return sock_fail(sock_error::in_use);
  socket.proto = ucb;
  return 0;
}

int port_send(sock_record& socket, Packet packet, const socket_address* to) {
  if (!socket.has_block()) return sock_fail(sock_error::not_connected);
  const int sent = udp_send_datagram(ucb_of(socket).local, {to->address, to->port}, std::move(packet));
  return sent == -1 ? sock_fail(sock_error::invalid) : 0;
}

std::optional<int> port_receive(sock_record& socket, Packet& packet, socket_address& from) {
  auto datagram = udp_take_datagram(ucb_of(socket));
  if (!datagram) return std::nullopt;
  from = internet_address(datagram->sender.address, datagram->sender.port);
  packet = std::move(datagram->data);
  return static_cast<int>(packet.length());
}

int port_queue_length(const sock_record& socket, Queue which) {
  return which == Queue::input ? ucb_of(socket).rcvcnt() : 0;
}

void port_close(sock_record& socket) {
  udp_release_port(ucb_of(socket));
  socket.proto = {};
}

}  // namespace

constexpr Transport udp_transport = {
    .type = SocketType::udp,
    .name = "UDP",
    .family = Family::internet,
    .connectionless = true,
    .bind = port_bind,
    .send = port_send,
    .receive = port_receive,
    .queue_length = port_queue_length,
    .shutdown = [](sock_record& socket, Shutdown) { port_close(socket); },
    .close = port_close,
    .show = [](const sock_record& socket) { show_udp_control_block(ucb_of(socket)); },
};

}  // namespace zorv
