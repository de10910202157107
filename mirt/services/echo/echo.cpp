#include "mirt/services/echo/echo.h"

#include <utility>

#include "mirt/kernel/core/packet.h"
#include "mirt/kernel/core/process.h"
#include "mirt/kernel/files/log.h"
#include "mirt/kernel/socket/listener.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"

namespace mirt {

namespace {

constexpr int server_stack = 576;

server_listener echo_listener;
server_listener discard_listener;

/// The two listeners, identical apart from names, ports and bodies. A caller that the heap has no room
/// for goes without a word.
int listen_for(server_listener& listener, const char* listener_name, uint16_t default_port, Args argv,
               const tcp_service& service) {
  if (listener.socket != -1) return 0;
  proc_become_listener(listener_name);
  const uint16_t port = port_argument(argv, default_port);
  return tcp_listen(listener, port, service);
}

}  // namespace

int echo_start(Args argv) {
  return listen_for(echo_listener, "Echo listener", 7, argv, {"Echo server", server_stack, "", echo_server});
}
int discard_start(Args argv) {
  return listen_for(discard_listener, "Discard listener", 9, argv,
                    {"Discard server", server_stack, "", discard_server});
}
int echo_stop(Args) { return listener_stop(echo_listener); }
int discard_stop(Args) { return listener_stop(discard_listener); }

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
