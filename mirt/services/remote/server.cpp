/*
 * Listens on a UDP port and passes each datagram to `obey`, which acts on its first byte. Reset
 * and exit go on only if the remaining bytes pass remote_key_check; a kick reads them as an
 * address. Nothing is sent back to the sender. `remote_server` holds the listener between start
 * and stop.
 */
#include "mirt/services/remote/server.h"

#include <string_view>

#include "mirt/kernel/core/packet.h"
#include "mirt/kernel/core/process.h"
#include "mirt/kernel/files/log.h"
#include "mirt/kernel/pc/io.h"
#include "mirt/kernel/socket/listener.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/tcp/tcp.h"
#include "mirt/services/remote_client/client.h"
#include "mirt/services/smtp/smtp.h"
#include "mirt/shutdown.h"

namespace mirt {

server_listener remote_server;

namespace {

constexpr uint16_t remote_port = 1234;

namespace remote_op {
constexpr uint8_t reset = 1;
constexpr uint8_t exit = 2;
constexpr uint8_t kick = 3;
}  // namespace remote_op

void obey(Bytes datagram, const socket_address& from) {
  // An empty datagram has no command.
  if (datagram.empty()) return;
  const Bytes rest = datagram.subspan(1);
  switch (datagram[0]) {
    case remote_op::reset:
    case remote_op::exit: {
      const bool valid = remote_key_check(rest);
      const bool reset = datagram[0] == remote_op::reset;
      // Logged before the key decides, so refused attempts leave a line too.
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
      // Fewer than four bytes mean the sender's own address; 10, 0, 0, 5 give 0x0A000005, and
      // further bytes are ignored.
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
  // The test for an empty key comes first because an empty rest would otherwise equal it.
  return !remote_key.empty() && rest.size() == remote_key.size() &&
         std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()) == remote_key;
}

int remote_start(Args argv) {
  // A second start changes nothing, not even the port, and still returns 0.
  if (remote_server.socket != -1) return 0;
  proc_become_listener("Remote listener");
  return udp_listen(remote_server, port_argument(argv, remote_port),
                    [](Packet datagram, const socket_address& from) { obey(buf_to_data(datagram), from); });
}

int remote_stop(Args) { return listener_stop(remote_server); }

}  // namespace mirt
