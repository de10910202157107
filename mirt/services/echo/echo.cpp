#include "mirt/services/echo/echo.h"

#include <utility>

#include "mirt/kernel/command/node_log.h"
#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/core/packet.h"
#include "mirt/kernel/core/process.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"

namespace mirt {

int echo_server_socket = -1;
int discard_server_socket = -1;

namespace {

constexpr int server_stack = 576;

/// What tells the two listeners apart.
struct tcp_service {
  const char* listener_name;
  const char* server_name;
  uint16_t port;
  int& socket;
  void (*body)(Socket);
  uint32_t listener_id = 0;
};

tcp_service echo_service{"Echo listener", "Echo server", 7, echo_server_socket, echo_server};
tcp_service discard_service{"Discard listener", "Discard server", 9, discard_server_socket, discard_server};

int listen_for(tcp_service& service, Args argv) {
  if (service.socket != -1) return 0;
  proc_become_listener(service.listener_name);
  socket_address local;
  local.port = argv.size() > 1 ? static_cast<uint16_t>(string_to_long(argv[1])) : service.port;
  const int s = sock_create(sock_family::internet, sock_kind::stream);
  if (s < 0) return -1;
  if (sock_bind(s, &local, 16) < 0 || sock_listen(s, 1) < 0) {
    sock_close(s);
    return -1;
  }
  const uint32_t me = ++service.listener_id;
  service.socket = s;
  for (;;) {
    Socket connection = Socket::adopt(sock_accept(s));
    if (!connection) break;
    if (heap_is_low()) {
      // No room to serve it: it goes without a word.
      sock_shutdown(connection, 1);
      continue;
    }
    if (!proc_create(service.server_name, server_stack,
                     [body = service.body, held = connection]() mutable { body(std::move(held)); }))
      sock_shutdown(connection, 1);
  }
  if (service.socket == s && service.listener_id == me) {
    service.socket = -1;
    sock_close(s);
  }
  return 0;
}

int stop(tcp_service& service) {
  if (service.socket == -1) return 0;
  sock_close(std::exchange(service.socket, -1));
  return 0;
}

}  // namespace

int echo_start(Args argv) { return listen_for(echo_service, argv); }
int discard_start(Args argv) { return listen_for(discard_service, argv); }
int echo_stop(Args) { return stop(echo_service); }
int discard_stop(Args) { return stop(discard_service); }

void echo_server(Socket s) {
  sock_set_owner(s, current_process);
  log_event(s, "ECHO open");
  for (;;) {
    Packet packet;
    if (sock_recv_buffer(s, &packet) <= 0) break;
    if (sock_send_buffer(s, std::move(packet)) < 0) break;
  }
  log_event(s, "ECHO close");
}

void discard_server(Socket s) {
  sock_set_owner(s, current_process);
  log_event(s, "DISC open");
  for (;;) {
    if (sock_recv_buffer(s, nullptr) <= 0) break;
  }
  log_event(s, "DISC close");
}

}  // namespace mirt
