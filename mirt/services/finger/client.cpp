// The console's finger: one query on a connection of its own for each name, a session that carries no
// telnet.

#include <string>

#include "mirt/kernel/console/session.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/net/dns/lookup.h"
#include "mirt/services/finger/finger.h"

namespace mirt {
namespace {

constexpr uint16_t finger_port = 79;
constexpr int address_length = 16;

/// One query on its own connection; false when no socket could be made.
bool finger_one(const std::string& argument) {
  const size_t at = argument.find('@');
  if (at == std::string::npos) {
    out_printf("%s: local names not supported\n", argument.c_str());
    return true;
  }
  const std::string user = argument.substr(0, at);
  const std::string host = argument.substr(at + 1);
  out_printf("%s@%s -- ", user.c_str(), host.c_str());
  out_printf("Resolving %s... ", host.c_str());
  socket_address server;
  server.port = finger_port;
  server.address = lookup_host_address(host);
  if (server.address == 0) {
    out_printf("Unknown host %s\n", host.c_str());
    return true;
  }
  const Socket s = Socket::adopt(sock_create(sock_family::internet, sock_kind::stream));
  if (!s) {
    out_put_string("Can't create socket\n");
    return false;
  }
  sock_set_mode(s, sock_mode::ascii);
  out_printf("Trying %s...", sock_address_text(server).c_str());
  if (sock_connect(s, &server, address_length) != 0) return true;
  out_put_char('\n');
  sock_put_string(s, user + "\n");
  out_flush();
  for (int c; (c = sock_get_char(s)) != -1;) out_put_char(c);
  return true;
}

}  // namespace

int finger_command(Args argv) {
  session_entry* const session = session_create(argv[1], SessionType::finger, false, true);
  if (!session) {
    out_put_string("Too many sessions\n");
    return 1;
  }
  session->echo = 0;
  session->mode = edit_mode::binary;
  session->paging = 1;
  for (const std::string& argument : argv.subspan(1)) {
    if (!finger_one(argument)) break;
  }
  wait_for_enter();
  session_free(session);
  return 0;
}

}  // namespace mirt
