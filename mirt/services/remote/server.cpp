#include "mirt/services/remote/server.h"

#include <string_view>

#include "mirt/kernel/command/node_log.h"
#include "mirt/kernel/core/packet.h"
#include "mirt/kernel/core/process.h"
#include "mirt/kernel/pc/io.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/tcp/tcp.h"
#include "mirt/services/remote/client.h"
#include "mirt/services/smtp/smtp.h"
#include "mirt/shutdown.h"

namespace mirt {

int remote_server_socket = -1;

namespace {

constexpr uint16_t remote_port = 1234;

namespace remote_op {
constexpr uint8_t reset = 1;
constexpr uint8_t exit = 2;
constexpr uint8_t kick = 3;
}  // namespace remote_op

/// Tells a listener that was stopped and started again meanwhile from the new one.
uint32_t listener_id = 0;

void obey(Bytes datagram, const socket_address& from) {
  // An empty datagram has no command.
  if (datagram.empty()) return;
  const Bytes rest = datagram.subspan(1);
  switch (datagram[0]) {
    case remote_op::reset:
    case remote_op::exit: {
      const bool valid = remote_key_check(rest);
      const bool reset = datagram[0] == remote_op::reset;
      log_event(-1, "REM  %s %s %s", reset ? "reset" : "exit", sock_address_text(from).c_str(),
                valid ? "" : "PASSWORD FAIL");
      if (!valid) return;
      if (reset) {
        io_shutdown();
        reboot();
      }
      // The shut-down of `exit`, which gives the platform back at its very end.
      exit_command(0);
    }
    case remote_op::kick: {
      uint32_t host = from.address;
      if (rest.size() >= 4)
        host = uint32_t{rest[0]} << 24 | uint32_t{rest[1]} << 16 | uint32_t{rest[2]} << 8 | rest[3];
      tcp_kick_host(host);
      smtp_daemon(host);
      return;
    }
    default: return;
  }
}

}  // namespace

bool remote_key_check(Bytes rest) {
  return !remote_key.empty() && rest.size() == remote_key.size() &&
         std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()) == remote_key;
}

int remote_start(Args argv) {
  if (remote_server_socket != -1) return 0;
  proc_become_listener("Remote listener");
  socket_address local;
  local.port = argv.size() > 1 ? static_cast<uint16_t>(string_to_long(argv[1])) : remote_port;
  const int s = sock_create(sock_family::internet, sock_kind::datagram);
  if (s < 0) return -1;
  if (sock_bind(s, &local, 16) < 0) {
    sock_close(s);
    return -1;
  }
  const uint32_t me = ++listener_id;
  remote_server_socket = s;
  for (;;) {
    Packet datagram;
    socket_address from;
    int length = 16;
    if (sock_recv_buffer(s, &datagram, 0, &from, &length) < 0) break;
    obey(buf_to_data(datagram), from);
  }
  if (remote_server_socket == s && listener_id == me) {
    remote_server_socket = -1;
    sock_close(s);
  }
  return 0;
}

int remote_stop(Args) {
  if (remote_server_socket == -1) return 0;
  sock_close(std::exchange(remote_server_socket, -1));
  return 0;
}

}  // namespace mirt
