// The four roads into the conference, and the operator's commands.

#include "zorv/kernel/command/setters.h"
#include "zorv/kernel/iface/iface.h"
#include "zorv/kernel/socket/lzw.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/socket/tcp_server.h"
#include "zorv/kernel/station.h"
#include "zorv/kernel/text/text.h"
#include "zorv/net/ax25/settings.h"
#include "zorv/services/common/dialogue.h"
#include "zorv/services/common/port_argument.h"
#include "zorv/services/convers/channels.h"
#include "zorv/services/convers/commands.h"
#include "zorv/services/convers/convers.h"
#include "zorv/services/convers/dialogue.h"

namespace zorv {
namespace {

// The port chooses the server: convers_start_command gives compressed_port the compressed one, and
// other ports the plain one.
constexpr uint16_t plain_port = 3600;
constexpr uint16_t compressed_port = 3601;
constexpr int server_stack_words = 1280;

/// The channel names are read at the first start and dropped at the last stop.
int start_count = 0;

void take_over_for_text(int connection) {
  take_over_connection(connection);
  // Other users' processes write to this connection as well, and they must not be held up by a
  // slow reader.
  sock_set_noblock(connection, true);
}

// Only prompts and starts the loop; the user is admitted when /name arrives there. The connection
// moves into the user, so the prompt already goes by user->socket.
void convers_login(Socket connection) {
  const auto user = heap_new_wait<convers_connection>(std::move(connection));
  convers_tell(user->socket, "\nPlease login with '/n <call> [channel #]'\n\n");
  convers_command_loop(*user);
}

void convers_server(Socket connection) {
  take_over_for_text(connection);
  convers_login(std::move(connection));
}

void xconvers_server(Socket connection) {
  sock_set_owner(connection, current_process);
  // Must come before convers_login, whose prompt is the first text sent and has to go out
  // compressed.
  lzw_init(connection, lzw_bits, lzw_mode);
  convers_login(std::move(connection));
}

int convers_channel_command(Args argv) {
  return param_set_int(convers_settings.channel, "Default channel", argv);
}

int convers_hostname_command(Args argv) {
  if (argv.size() < 2) {
    out_printf("%s\n", station.convers_hostname.c_str());
  } else {
    // Users take their host name in convers_admit, so a new name is given only to those admitted
    // after the change.
    station.convers_hostname = argv[1].substr(0, convers_name_length);
  }
  return 0;
}

int convers_interface_command(Args argv) { return param_set_iface_flag(iface_flag::convers, argv); }

int convers_mycall_command(Args argv) {
  if (argv.size() < 2) {
    out_printf("%s\n", ax25_addr_to_text(ax25_settings.convers_call).c_str());
    return 0;
  }
  const auto call = ax25_text_to_addr(argv[1]);
  // A text that is no valid address leaves the old callsign in force.
  if (!call) return -1;
  ax25_settings.convers_call = *call;
  return 0;
}

int convers_online_command(Args argv) {
  out_put_string(convers_show_users(argv.size() < 2 ? "" : argv[1]));
  return 0;
}

int convers_t4_command(Args argv) {
  return param_set_long(ax25_settings.convers_t4, "Conf. redundancy timer (sec)", argv);
}

int convers_tdisc_command(Args argv) {
  return param_set_long(convers_settings.tdisc, "redundancy timer (sec)", argv);
}

int convers_umaxq_command(Args argv) {
  return param_set_int(convers_settings.umaxq, "Max. User Queue (bytes)", argv);
}

constexpr command_row<> convers_commands[] = {
    {"channel", convers_channel_command},     {"hostname", convers_hostname_command},
    {"interface", convers_interface_command}, {"mycall", convers_mycall_command},
    {"online", convers_online_command},       {"t4", convers_t4_command},
    {"tdisc", convers_tdisc_command},         {"umaxq", convers_umaxq_command},
};

}  // namespace

void convers_ax25_server(Socket connection) {
  take_over_for_text(connection);
  // Asked for before the connection is moved into the user below.
  const auto peer = sock_get_peer_name(connection);
  if (!peer) return;
  const std::string call = ax25_addr_to_text(peer->callsign);
  // The station's suffix goes and the case is lowered: N0CALL-7 enters as n0call.
  const std::string name = to_lower(call.substr(0, call.find('-')));

  const auto user = heap_new_wait<convers_connection>(std::move(connection));
  // The loop is entered even for a refused name. convers_check_name has signed that user off by
  // then, so the loop just finishes the sign-off and reaps.
  if (convers_check_name(*user, name)) convers_admit(*user, ConversRoad::ax25, name, "");
  convers_command_loop(*user);
}

// The connection stays the mailbox's, which goes on using it afterwards, so the flush character
// and blocking output are put back at the end. The name is not put through convers_check_name, so
// the caller must have settled who the user is.
void convers_enter_from_mailbox(const Socket& connection, const std::string& name, std::string_view channel) {
  sock_set_noblock(connection, true);
  // Saved before the command loop, as read_line there sets the flush character again for each
  // line.
  const int flush_char = sock_set_flush_char(connection, '\n');
  const auto user = heap_new_wait<convers_connection>(connection);
  convers_admit(*user, ConversRoad::mailbox, name, channel);
  convers_command_loop(*user);
  sock_set_flush_char(connection, flush_char);
  sock_set_noblock(connection, false);
}

int convers_command(Args argv) { return subcommand_dispatch(convers_commands, argv); }

int convers_start_command(Args argv) {
  const uint16_t port = port_argument(argv, plain_port);
  const int result = port == compressed_port
                         ? tcp_server_start(port, "XCONVERS Server", xconvers_server, server_stack_words)
                         : tcp_server_start(port, "CONVERS Server", convers_server, server_stack_words);
  // Only successful starts count. With servers started on both ports the count is 2, and the names
  // are loaded just once, by the first.
  if (result == 0 && start_count++ == 0) load_channel_names();
  return result;
}

int convers_stop_command(Args argv) {
  const int result = tcp_server_stop(port_argument(argv, plain_port));
  // A failed stop leaves the count alone. After two starts, the first stop takes it to 1 and keeps
  // the names; the second reaches 0 and forgets them.
  if (result == 0 && --start_count == 0) forget_channel_names();
  return result;
}

}  // namespace zorv
