#include "zorv/kernel/socket/tcp_server.h"

#include <algorithm>

#include "zorv/kernel/socket/transport.h"
#include "zorv/net/tcp/tcp.h"

namespace zorv {
namespace {

struct tcp_server_entry {
  Weak<TCB> tcb;  ///< the listening block, which the operator can reset
  std::string name;
  int stack_words;
  TcpServerBody body;
};

std::vector<tcp_server_entry> server_registry;

/// Connections for which no process could be made. They stay up, unserved, until they end; then nobody
/// but this list would ever close their sockets.
std::vector<Socket> unserved;

void forget_ended_unserved() {
  std::erase_if(unserved, [](const Socket& socket) { return !sock_lookup(socket)->has_block(); });
}

void unserved_state_upcall(TCB& tcb, TcpState old_state, TcpState new_state) {
  sock_tcp_state_upcall(tcb, old_state, new_state);
  if (new_state == TcpState::closed) forget_ended_unserved();
}

auto find_server(uint16_t port) {
  std::erase_if(server_registry, [](const tcp_server_entry& server) { return !server.tcb; });
  return std::find_if(server_registry.begin(), server_registry.end(),
                      [port](const tcp_server_entry& server) { return server.tcb->conn.local.port == port; });
}

void serve(const tcp_server_entry& server, TCB& tcb) {
  Socket connection = sock_allocate(tcp_transport);
  if (!connection) return tcp_abort_connection(tcb);
  sock_adopt_tcp(*sock_lookup(connection), tcb);

  auto run = [body = server.body, connection]() mutable { body(std::move(connection)); };
  if (!proc_create(server.name, server.stack_words, std::move(run))) {
    tcb.upcalls.s_upcall = unserved_state_upcall;
    unserved.push_back(std::move(connection));
  }
}

void tcp_server_accept_upcall(TCB& tcb, TcpState old_state, TcpState new_state) {
  if (new_state == TcpState::closed) return tcp_discard_control_block(tcb);
  if (old_state != TcpState::listen) return;
  if (const auto server = find_server(tcb.conn.local.port); server != server_registry.end())
    serve(*server, tcb);
}

}  // namespace

int tcp_server_start(uint16_t port, std::string process_name, TcpServerBody body, int stack_words) {
  const NoWait no_wait;
  TCB* tcb = tcp_open_connection({.local = {.port = port}}, TcpOpenMode::clone,
                                 {.s_upcall = tcp_server_accept_upcall}, -1);
  if (!tcb) return -1;
  server_registry.push_back({tcb, std::move(process_name), stack_words, body});
  return 0;
}

int tcp_server_stop(uint16_t port) {
  const auto server = find_server(port);
  if (server == server_registry.end()) return -1;
  TCB& listener = *server->tcb;
  server_registry.erase(server);
  tcp_close_connection(listener);
  return 0;
}

}  // namespace zorv
