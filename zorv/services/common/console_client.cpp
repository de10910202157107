#include "zorv/services/common/console_client.h"

#include "zorv/kernel/socket/stream.h"
#include "zorv/net/ip/host_argument.h"

namespace zorv {

Session open_client_session(std::string_view name, SessionType type, SessionOptions options) {
  Session session = session_create(name, type, options);
  if (!session) out_put_string("Too many sessions\n");
  return session;
}

std::optional<uint32_t> resolve_server(const std::string& host) {
  out_printf("Resolving %s... ", host.c_str());
  return require_host(host);
}

bool create_network_socket(session_entry& session, Family family) {
  session.network = sock_create(family, SocketKind::stream);
  if (!session.network) out_put_string("Can't create socket\n");
  return static_cast<bool>(session.network);
}

}  // namespace zorv
