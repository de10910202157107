// The commands by which a mailbox user connects onward.

#include "zorv/features.h"
#include "zorv/kernel/files/log.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/station.h"
#include "zorv/kernel/text/service_port.h"
#include "zorv/net/ax25/route.h"
#include "zorv/net/ax25/settings.h"
#include "zorv/net/ip/address.h"
#include "zorv/net/ip/host_argument.h"
#include "zorv/net/ip/route.h"
#include "zorv/services/common/telnet_codes.h"
#include "zorv/services/mailbox/gateway.h"
#include "zorv/services/mailbox/mailbox.h"
#include "zorv/services/mailbox/settings.h"
#include "zorv/services/mailbox/user_commands.h"
#include "zorv/services/ttylink/ttylink.h"

namespace zorv {
namespace {

Socket create_onward_socket(Family family) {
  Socket onward = sock_create(family, SocketKind::stream);
  if (!onward) out_put_string("Can't create socket\n");
  return onward;
}

int print_connect_syntax() {
  out_put_string("Syntax:\n'C <port> <call>' for AX.25 connects\n");
  out_put_string(features::convers ? "'CONV [channel]'  to access conference bridge\n\n" : "\n");
  return 0;
}

}  // namespace

bool is_open_to(const iface& port, const mbox_session& session) {
  return is_ax25(port) && (!(port.flags & iface_flag::hidden) || session.is_sysop());
}

int mbox_telnet_command(Args argv, mbox_session* session) {
  std::string first_text = std::exchange(session->gateway_text, "");
  const uint16_t port = argv.size() > 2 ? service_port_number(argv[2]) : telnet::port;
  const auto address = require_host(argv[1]);
  if (!address) return 0;
  const bool own = find_iface_by_address(*address) != nullptr;
  if (!session->has(privilege::telnet_gateway) && !(own && port == ttylink_port)) return deny_permission();
  if (!own && !find_route(*address)) {
    out_printf("No route to %s!\n", format_address(*address).c_str());
    return 0;
  }
  Socket onward = create_onward_socket(Family::internet);
  if (!onward) return 0;
  log_event(session->socket, "MBOX TELNET: %s to %s:%d", session->name.c_str(), argv[1].c_str(), port);

  if (port == ttylink_port && first_text.empty()) {
    const auto caller = sock_get_peer_name(session->socket);
    first_text = strprintf("*** Incoming call from %s@%s ***\n", session->name.c_str(),
                           (caller ? sock_address_text(*caller) : station.hostname).c_str());
  }
  session->gateway_text = first_text;
  return mbox_gateway(*session, std::move(onward), internet_address(*address, port));
}

int mbox_connect_command(Args argv, mbox_session* session) {
  if (argv.size() < 2) return print_connect_syntax();
  if (mailbox_settings.secure && session->family != MailboxFamily::ax25) return deny_permission();
  if (argv.size() < 3) return print_connect_syntax();
  if (!session->has(privilege::ax25_gateway)) return deny_permission();

  const iface* port = find_iface_by_name(argv[1]);
  if (!port || !is_open_to(*port, *session)) {
    out_printf("Unknown port %s\n", argv[1].c_str());
    return mbox_ports_command(argv, session);
  }
  const auto call = ax25_text_to_addr(argv[2]);
  if (!call) {
    out_printf("Bad call %s\n", argv[2].c_str());
    return 0;
  }
  const socket_address peer{.family = Family::ax25, .callsign = *call, .name = port->name};
  if (argv.size() > 3 && ax25_connect_path(argv, *call, port) == 0) return 0;
  Socket onward = create_onward_socket(Family::ax25);
  if (!onward) return 0;
  log_event(session->socket, "MBOX AX25: %s to %s on %s", session->name.c_str(), argv[2].c_str(),
            peer.name.c_str());

  // The user's own callsign with another SSID, so that the user's station does not take the frames.
  socket_address local{.family = Family::ax25, .callsign = session->call, .name = peer.name};
  local.callsign[ssid_index] ^= ssid_bits::ssid;
  sock_bind(onward, local);
  return mbox_gateway(*session, std::move(onward), peer);
}

int mbox_escape_command(Args argv, mbox_session* session) {
  if (argv.size() < 2) {
    out_printf("Escape is %s, Escape char: %s\n", session->has(privilege::no_escape) ? "OFF" : "ON",
               escape_character_text(session->escape).c_str());
    return 0;
  }
  const std::string& word = argv[1];
  if (word.size() == 1) {
    session->escape = word[0];
  } else if (is_digit(word[0])) {
    session->escape = static_cast<char>(parse_decimal(word));
  } else if (starts_with_nocase(word, "OFF") || starts_with_nocase(word, "dis")) {
    session->privileges |= privilege::no_escape;
  } else {
    session->privileges &= ~privilege::no_escape;
  }
  return 0;
}

int mbox_ports_command(Args, mbox_session* session) {
  if (session->has(privilege::no_lists)) return deny_permission();
  std::string text = "Available ports:\n";
  for (const auto& port : interfaces()) {
    if (is_open_to(*port, *session))
      text += strprintf("%-7s", port->name.c_str()) + (port->descr.empty() ? "\n" : ":  " + port->descr);
  }
  out_put_string(text + "\n");
  return 0;
}

}  // namespace zorv
