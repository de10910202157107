#include "mirt/kernel/socket/listener.h"

#include <utility>

#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/core/process.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"

namespace mirt {
namespace {

constexpr int address_length = 16;
constexpr int clone_each_caller = 1;

/// The socket, bound to the port on any address; -1 when it cannot be made or bound.
int bound_socket(int kind, uint16_t port) {
  const int s = sock_create(sock_family::internet, kind);
  if (s == -1) return -1;
  socket_address local;
  local.port = port;
  if (sock_bind(s, &local, address_length) == -1) {
    sock_close(s);
    return -1;
  }
  return s;
}

/// After the loop: unless a stop has closed it already, the socket is closed here.
void listener_end(server_listener& listener, int s, uint32_t me) {
  if (listener.socket != s || listener.generation != me) return;
  listener.socket = -1;
  sock_close(s);
}

}  // namespace

uint16_t port_argument(Args argv, uint16_t server_port) {
  return argv.size() > 1 ? static_cast<uint16_t>(string_to_long(argv[1])) : server_port;
}

int serve_callers(server_listener& listener, int s, const tcp_service& service) {
  listener.socket = s;
  const uint32_t me = ++listener.generation;
  if (service.listening) service.listening();
  const char* const refusal = service.overload ? service.overload : "";
  for (;;) {
    const int connection = sock_accept(s);
    if (connection == -1) break;
    if (service.overload && heap_is_low()) {
      sock_refuse(connection, service.overload);
      continue;
    }
    Socket held = Socket::adopt(connection);
    if (!proc_create(service.name, service.stack_words, [body = service.body, held]() mutable {
          sock_set_owner(held, current_process);
          body(std::move(held));
        })) {
      // The refusal closes a reference of its own; `held` keeps the one that it came with.
      sock_add_ref(held);
      sock_refuse(held, refusal);
    }
  }
  listener_end(listener, s, me);
  return 0;
}

int tcp_listen(server_listener& listener, uint16_t port, const tcp_service& service) {
  const int s = bound_socket(sock_kind::stream, port);
  if (s == -1) return -1;
  if (sock_listen(s, clone_each_caller) == -1) {
    sock_close(s);
    return -1;
  }
  return serve_callers(listener, s, service);
}

int udp_listen(server_listener& listener, uint16_t port, const datagram_handler& handle) {
  const int s = bound_socket(sock_kind::datagram, port);
  if (s == -1) return -1;
  listener.socket = s;
  const uint32_t me = ++listener.generation;
  for (;;) {
    Packet datagram;
    socket_address from;
    int length = address_length;
    if (sock_recv_buffer(s, &datagram, 0, &from, &length) < 0) break;
    handle(std::move(datagram), from);
  }
  listener_end(listener, s, me);
  return 0;
}

int listener_stop(server_listener& listener) {
  if (listener.socket != -1) sock_close(std::exchange(listener.socket, -1));
  return 0;
}

}  // namespace mirt
