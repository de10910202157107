// The two listeners of the mailbox: one for AX.25 links to the node's call, one for telnet.

#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/services/mailbox/mailbox.h"

namespace mirt {
namespace {

constexpr int listener_clone = 1;
constexpr int mbox_stack_words = 2048;
constexpr uint16_t telnet_port = 23;

int telnet_listener = -1;

/// Which start made the listening socket, so that a listener that ends after a stop and a new start
/// leaves the new socket alone.
uint32_t ax25_generation = 0;
uint32_t telnet_generation = 0;

/// Starts the user's "mbox" process, which takes over the connection's reference.
void start_mailbox(int s, uint16_t kind) {
  if (!proc_create("mbox", mbox_stack_words, [s, kind] { mailbox_server(s, kind); })) sock_close(s);
}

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
    start_mailbox(connection, mbox_kind_ax25);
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
  if (telnet_listener != -1) return 0;
  proc_become_listener("Telnet listener");
  socket_address local;
  local.port = argv.size() > 1 ? static_cast<uint16_t>(string_to_long(argv[1])) : telnet_port;
  const int s = sock_create(sock_family::internet, sock_kind::stream);
  if (s == -1) return -1;
  if (sock_bind(s, &local, 16) == -1 || sock_listen(s, listener_clone) == -1) {
    sock_close(s);
    return -1;
  }
  telnet_listener = s;
  const uint32_t me = ++telnet_generation;
  for (;;) {
    const int connection = sock_accept(s);
    if (connection == -1) break;
    if (heap_is_low()) {
      sock_refuse(connection, "No space\n");
      continue;
    }
    start_mailbox(connection, mbox_kind_telnet);
  }
  if (telnet_listener == s && telnet_generation == me) {
    telnet_listener = -1;
    sock_close(s);
  }
  return 0;
}

int telnet_stop(Args) {
  if (telnet_listener == -1) return 0;
  const int s = telnet_listener;
  telnet_listener = -1;
  sock_close(s);
  return 0;
}

}  // namespace mirt
