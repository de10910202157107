#include "platform/clock.h"
#include "zorv/kernel/files/log.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/socket/tcp_server.h"
#include "zorv/kernel/station.h"
#include "zorv/kernel/text/text.h"
#include "zorv/services/common/port_argument.h"
#include "zorv/services/telnet/relay.h"
#include "zorv/services/ttylink/commands.h"
#include "zorv/services/ttylink/ttylink.h"

namespace zorv {
namespace {

constexpr int server_stack_words = 2048;

/// Gives the text ten seconds to leave, since closing an AX.25 link would discard it.
void refuse(int connection, std::string_view text) {
  sock_put_string(connection, text);
  for (int i = 0; i < 20 && sock_queue_length(connection, Queue::output) > 0; ++i) proc_sleep_ms(500);
}

void announce(const session_entry& session) {
  const auto peer = sock_get_peer_name(session.network);
  const std::string caller = peer ? sock_address_text(*peer) : "";
  // The console may not be on show, and the caller must not wait for that.
  const NoWait queued;
  sock_printf(command_session().output, "\aIncoming %s session %u from %s on %s\a",
              session_type_name(session.type), session.number, caller.c_str(),
              format_ctime(pc::now()).c_str());
}

void ttylink_server(Socket connection, SessionType type) {
  sock_set_owner(connection, current_process);
  if (heap_available() < static_cast<int64_t>(saved_screen_bytes()) + heap_settings.threshold) {
    sock_set_mode(connection, SocketMode::binary);
    return refuse(connection, "System is overloaded; try again later\r\n");
  }
  sock_set_mode(connection, SocketMode::ascii);
  if (!station.attended) return refuse(connection, "The sysop is unavailable just now. Try again later.\n");
  log_event(connection, "open %s", session_type_name(type));

  const Session session = session_create("", type, {.split = true, .hidden = true});
  if (!session) return refuse(connection, "Too many sessions\n");
  session->network = std::move(connection);
  announce(*session);
  sock_put_string(session->network, "Welcome to TTY-Link at " + station.hostname + "\n" + station.motd);
  telnet_client_receive(*session, false);
}

void ttylink_accept(Socket connection) { ttylink_server(std::move(connection), SessionType::telnet); }

}  // namespace

void ttylink_ax25_server(Socket connection) { ttylink_server(std::move(connection), SessionType::ax25); }

int ttylink_start_command(Args argv) {
  return tcp_server_start(port_argument(argv, ttylink_port), "TTYLINK Server", ttylink_accept,
                          server_stack_words);
}

int ttylink_stop_command(Args argv) { return tcp_server_stop(port_argument(argv, ttylink_port)); }

}  // namespace zorv
