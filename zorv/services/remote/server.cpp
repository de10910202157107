#include "zorv/kernel/files/log.h"
#include "zorv/kernel/socket/socket.h"
#include "zorv/kernel/station.h"
#include "zorv/net/ip/address.h"
#include "zorv/net/tcp/tcp.h"
#include "zorv/services/common/port_argument.h"
#include "zorv/services/mail/forwarder.h"
#include "zorv/services/remote/commands.h"
#include "zorv/services/remote/remote.h"

namespace zorv {
namespace {

constexpr int remote_exit_code = 100;

Socket listener;

bool remote_key_matches(const Packet& rest) { return !remote_key.empty() && buf_to_text(rest) == remote_key; }

void obey_stop(bool reboot, const socket_address& sender, const Packet& key) {
  const bool accepted = remote_key_matches(key);
  log_event(-1, "Remote %s %s %s", reboot ? "reset" : "exit", sock_address_text(sender).c_str(),
            accepted ? "" : "PASSWORD FAIL");
  if (accepted) shutdown_system(reboot, remote_exit_code);
}

void obey_kick(const socket_address& sender, Packet rest) {
  if (remote_key.empty()) return;
  const uint32_t host = rest.length() >= sizeof(uint32_t) ? buf_pull_be32(rest) : sender.address;
  log_event(-1, "Remote kick by %s for host %s", sock_address_text(sender).c_str(),
            format_address(host).c_str());
  tcp_kick_host(host);
  start_smtp_forwarder(host);
}

}  // namespace

int remote_start_command(Args argv) {
  if (listener) return 0;
  current_process->name = "Remote listener";
  const Socket own = sock_create(Family::internet, SocketKind::datagram);
  if (sock_bind(own, internet_address(0, port_argument(argv, remote_port))) != 0) return 1;
  listener = own;

  socket_address sender;
  for (Packet datagram; sock_recv_buffer(own, datagram, &sender) >= 0; datagram = {}) {
    switch (static_cast<RemoteCommand>(buf_pull_byte(datagram))) {
      case RemoteCommand::reset: obey_stop(true, sender, datagram); break;
      case RemoteCommand::exit: obey_stop(false, sender, datagram); break;
      case RemoteCommand::kick: obey_kick(sender, std::move(datagram)); break;
    }
  }
  // A new listener may have been started since this one was stopped.
  if (listener.number() == own.number()) sock_close(listener);
  return 0;
}

int remote_stop_command(Args) {
  sock_shutdown(std::exchange(listener, {}), Shutdown::abort);
  return 0;
}

}  // namespace zorv
