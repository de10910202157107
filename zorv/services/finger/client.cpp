/*
 * Puts finger queries to remote servers and prints their answers in a session of its own. For each
 * argument finger_command has resolve_query find the address, then ask connects, sends the user
 * part and copies the reply until the connection ends. An unknown host skips only its own query,
 * but failure to create a socket ends the run.
 */
#include "zorv/kernel/socket/stream.h"
#include "zorv/net/dns/resolver.h"
#include "zorv/services/common/console_client.h"
#include "zorv/services/finger/commands.h"
#include "zorv/services/finger/finger.h"

namespace zorv {
namespace {

constexpr uint32_t localhost = 0x7f000001;

/// 0 when the host is unknown.
uint32_t resolve_query(const std::string& query) {
  // The first '@' divides the query, here and in finger_command, so the two agree on where the
  // user part ends.
  const size_t at = query.find('@');
  if (at == query.npos) {
    out_printf("%s@localhost -- ", query.c_str());
    return localhost;
  }
  const std::string host = query.substr(at + 1);
  out_printf("%s -- Resolving %s... ", query.c_str(), host.c_str());
  const uint32_t address = lookup_host_address(host);
  if (address == 0) out_printf("Host %s unknown\n", host.c_str());
  return address;
}

void ask(int connection, const socket_address& server, const std::string& user) {
  sock_set_mode(connection, SocketMode::ascii);
  if (sock_connect(connection, server) != 0) {
    const char* reason = sock_close_reason_text(connection);
    out_printf(" -- Connect failed: %s\n", reason ? reason : "");
    // Only aborts the connection; finger_command closes the socket on success and failure alike.
    sock_shutdown(connection, Shutdown::abort);
    return;
  }
  out_put_char('\n');
  sock_put_string(connection, user + "\n");
  out_flush();
  for (int c; (c = sock_get_char(connection)) != -1;) out_put_char(static_cast<char>(c));
}

}  // namespace

// Needs at least one argument, as argv[1] names the session.
int finger_command(Args argv) {
  if (!at_console()) return 0;
  const Session session = open_client_session(argv[1], SessionType::finger);
  if (!session) {
    wait_for_enter();
    return 1;
  }
  session_set_raw(*session, true);
  session->flow = true;

  for (const std::string& query : argv.subspan(1)) {
    const socket_address server = internet_address(resolve_query(query), finger_port);
    if (server.address == 0) continue;
    out_printf("trying %s", sock_address_text(server).c_str());
    if (!create_network_socket(*session, Family::internet)) break;
    ask(session->network, server, query.substr(0, query.find('@')));
    sock_close(session->network);
  }
  wait_for_enter();
  return 0;
}

}  // namespace zorv
