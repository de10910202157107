// The two listeners of the mailbox: one for AX.25 links to the node's call, one for telnet.

#include <utility>

#include "mirt/kernel/socket/listener.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/services/mailbox/mailbox.h"

namespace mirt {
namespace {

constexpr int listener_clone = 1;
constexpr int mbox_stack_words = 2048;
constexpr uint16_t telnet_port = 23;

server_listener telnet_listener;
server_listener ax25_listener;

void serve_telnet(Socket user) { mailbox_server(std::move(user), mbox_kind_telnet); }
// The station's first line is left for its "mbox" process, so that no caller holds up the next.
void serve_ax25(Socket user) { mailbox_server(std::move(user), mbox_kind_ax25); }

}  // namespace

int ax25_start(Args) {
  if (ax25_listener_socket != -1) return 0;
  proc_become_listener("AX25 listener");
  const int s = sock_create(sock_family::ax25, sock_kind::stream);
  if (s == -1) return -1;
  ax25_listener_socket = s;
  if (sock_listen(s, listener_clone) == -1) {
    if (ax25_listener_socket == s) ax25_listener_socket = -1;
    sock_close(s);
    return -1;
  }
  // No memory check on this path: a station's link is taken whatever the heap holds.
  return serve_callers(ax25_listener, s, {"mbox", mbox_stack_words, nullptr, serve_ax25});
}

int ax25_stop(Args) {
  if (ax25_listener_socket == -1) return 0;
  ax25_listener_socket = -1;
  return listener_stop(ax25_listener);
}

int telnet_start(Args argv) {
  if (telnet_listener.socket != -1) return 0;
  proc_become_listener("Telnet listener");
  const uint16_t port = port_argument(argv, telnet_port);
  return tcp_listen(telnet_listener, port, {"mbox", mbox_stack_words, "No space\n", serve_telnet});
}

int telnet_stop(Args) { return listener_stop(telnet_listener); }

}  // namespace mirt
