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

/// Which start made the AX.25 listening socket, so that a listener that ends after a stop and a new
/// start leaves the new socket alone.
uint32_t ax25_generation = 0;

void serve_telnet(Socket user) { mailbox_server(std::move(user), mbox_kind_telnet); }

}  // namespace

int ax25_start(Args) {
  if (ax25_listener_socket != -1) return 0;
  proc_become_listener("AX25 listener");
  const int s = sock_create(sock_family::ax25, sock_kind::stream);
  if (s == -1) return -1;
  ax25_listener_socket = s;
  const uint32_t me = ++ax25_generation;
  if (sock_listen(s, listener_clone) == -1) {
    if (ax25_listener_socket == s) ax25_listener_socket = -1;
    sock_close(s);
    return -1;
  }
  for (;;) {
    const int connection = sock_accept(s);
    if (connection == -1) break;
    // The station's first line is left for its "mbox" process, so that no caller holds up the next.
    proc_create("mbox", mbox_stack_words, [user = Socket::adopt(connection)]() mutable {
      mailbox_server(std::move(user), mbox_kind_ax25);
    });
  }
  if (ax25_listener_socket == s && ax25_generation == me) {
    ax25_listener_socket = -1;
    sock_close(s);
  }
  return 0;
}

int ax25_stop(Args) {
  if (ax25_listener_socket == -1) return 0;
  const int s = ax25_listener_socket;
  ax25_listener_socket = -1;
  sock_close(s);
  return 0;
}

int telnet_start(Args argv) {
  if (telnet_listener.socket != -1) return 0;
  proc_become_listener("Telnet listener");
  const uint16_t port = port_argument(argv, telnet_port);
  return tcp_listen(telnet_listener, port, {"mbox", mbox_stack_words, "No space\n", serve_telnet});
}

int telnet_stop(Args) { return listener_stop(telnet_listener); }

}  // namespace mirt
