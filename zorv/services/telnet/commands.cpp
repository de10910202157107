// The commands that open a terminal session to another station.

#include "zorv/services/telnet/commands.h"

#include "zorv/kernel/socket/lzw.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/service_port.h"
#include "zorv/net/ax25/route.h"
#include "zorv/net/ax25/settings.h"
#include "zorv/services/common/console_client.h"
#include "zorv/services/telnet/relay.h"

namespace zorv {
namespace {

struct TerminalKind {
  const char* prefix;  ///< of the command's word
  uint16_t port;
  bool split = false;
  bool compressed = false;
  bool local = false;
};

constexpr TerminalKind terminal_kinds[] = {
    {.prefix = "b", .port = 23, .local = true},
    {.prefix = "l", .port = 3601, .split = true, .compressed = true},
    {.prefix = "tt", .port = 87, .split = true},
    {.prefix = "", .port = 23},
};

const TerminalKind& terminal_kind(std::string_view word) {
  const TerminalKind* kind = terminal_kinds;
  while (!starts_with_nocase(word, kind->prefix)) ++kind;
  return *kind;
}

}  // namespace

int telnet_command(Args argv) {
  if (!at_console()) return 0;
  const TerminalKind& kind = terminal_kind(argv[0]);
  const Session session =
      open_client_session(kind.local ? "Local BBS" : argv[1], SessionType::telnet, {.split = kind.split});
  if (!session) return 1;

  const auto address = kind.local ? loopback_iface().addr : resolve_server(argv[1]);
  if (!address || !create_network_socket(*session, Family::internet)) {
    wait_for_enter();
    return 1;
  }
  if (kind.compressed) lzw_init(session->network, lzw_bits, lzw_mode);
  return client_session_connect(
      *session, internet_address(*address, argv.size() > 2 ? service_port_number(argv[2]) : kind.port));
}

int connect_command(Args argv) {
  if (!at_console()) return 0;
  const iface* port = find_iface_by_name(argv[1]);
  if (!port || !is_ax25(*port)) {
    out_printf("Iface %s not defined or not an AX25 type interface\n", argv[1].c_str());
    return 1;
  }
  const auto call = ax25_text_to_addr(argv[2]);
  if (!call) {
    out_printf("Bad callsign %s\n", argv[2].c_str());
    return 1;
  }
  const socket_address peer{.family = Family::ax25, .callsign = *call, .name = port->name};
  if (argv.size() > 3 && ax25_connect_path(argv, *call, port) == 0) return 1;

  const Session session =
      open_client_session(argv[2], SessionType::ax25, {.split = starts_with_nocase(argv[0], "s")});
  if (!session) return 1;
  if (create_network_socket(*session, Family::ax25)) return client_session_connect(*session, peer);
  wait_for_enter();
  return 1;
}

int echo_command(Args argv) {
  if (argv.size() < 2) {
    out_put_string(telnet_settings.refuse_echo ? "Refuse\n" : "Accept\n");
    return 0;
  }
  if (!argv[1].starts_with('r') && !argv[1].starts_with('a')) return -1;
  telnet_settings.refuse_echo = argv[1].starts_with('r');
  return 0;
}

int eol_command(Args argv) {
  if (argv.size() < 2) {
    out_put_string(telnet_settings.null_after_cr ? "null\n" : "standard\n");
    return 0;
  }
  if (!argv[1].starts_with('n') && !argv[1].starts_with('s')) {
    out_printf("Usage: %s [standard|null]\n", argv[0].c_str());
    return -1;
  }
  telnet_settings.null_after_cr = argv[1].starts_with('n');
  return 0;
}

}  // namespace zorv
