// UDP sockets: a bound port, and datagrams to and from it.

#include "mirt/net/udp/udp.h"

#include "mirt/kernel/socket/record.h"

namespace mirt {
namespace {

constexpr int address_length = 16;

UCB* ucb_in(const sock_record& socket) {
  auto* const* ucb = std::get_if<UCB*>(&socket.block);
  return ucb ? *ucb : nullptr;
}

void sock_udp_upcall(iface*, UCB& ucb, int) { sock_wake_and_yield(ucb.user); }

}  // namespace

int sock_udp_bind(sock_record& socket) {
  UCB* ucb = udp_bind_port({socket.local_name->address, socket.local_name->port}, sock_udp_upcall);
  if (!ucb) {
    // The name goes with the port that it could not have, so that another bind may be tried.
    socket.local_name = nullptr;
    socket.local_length = 0;
    return sock_fail(sock_error::in_use);
  }
  ucb->user = sock_number(socket);
  socket.block = ucb;
  return 0;
}

void sock_udp_release(sock_record& socket) {
  if (UCB* ucb = ucb_in(socket)) udp_release_port(ucb);
  socket.block = {};
}

int sock_udp_receive(const Weak<sock_record>& socket, Packet* chain, socket_address* from, int* length) {
  for (;;) {
    if (!socket) return sock_fail(sock_error::bad_socket);
    UCB* ucb = ucb_in(*socket);
    if (!ucb) return sock_fail(sock_error::not_connected);
    internet_socket sender;
    Packet received;
    const int count = udp_take_datagram(ucb, &sender, &received);
    if (count >= 0) {
      if (from && length && *length >= address_length) {
        *from = {.family = sock_family::internet, .port = sender.port, .address = sender.address};
        *length = address_length;
      }
      if (chain) *chain = std::move(received);
      return count;
    }
    if (socket->noblock) return sock_fail(sock_error::would_block);
    if (const int value = proc_wait_event(socket.get())) return sock_fail(value);
  }
}

int sock_udp_send(sock_record& socket, Packet chain, const socket_address& to) {
  if (!ucb_in(socket)) return sock_fail(sock_error::not_connected);
  const auto count = static_cast<int>(chain.length());
  const internet_socket local{socket.local_name->address, socket.local_name->port};
  if (udp_send_datagram(local, {to.address, to.port}, 0, 0, std::move(chain)) == 0)
    return sock_fail(sock_error::invalid);
  return count;
}

int sock_udp_queue_length(const sock_record& socket, int direction) {
  return direction == 0 ? ucb_in(socket)->rcvcnt : 0;
}

}  // namespace mirt
