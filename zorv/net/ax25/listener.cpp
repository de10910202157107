#include "zorv/net/ax25/listener.h"

#include "zorv/kernel/socket/ax25_socket.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/net/ax25/ax25.h"
#include "zorv/net/ax25/commands.h"

namespace zorv {
namespace {

constexpr size_t longest_first_line = 79;

/// Makes a socket the one that is given incoming links, until `stop ax25` or the end of the scope.
class Registration {
 public:
  explicit Registration(int s) : socket_(s) { ax25_listener_socket = s; }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() {
    if (ax25_listener_socket == socket_) ax25_listener_socket = -1;
  }

 private:
  int socket_;
};

/// The line with which a station woke the node up is no command. False when the link ended first.
bool discard_first_line(int s) {
  sock_set_mode(s, SocketMode::ascii);
  std::string line;
  return sock_read_line(s, line, longest_first_line) != -1;
}

void start_server(Socket connection) {
  const AXCB* link = sock_ax25_link(connection);
  const Ax25Server* server = link ? ax25_server_for(link->accept_class) : nullptr;
  if (!server) return;

  const int s = connection;
  const bool announced = link->accept_class & accept_class::announced;
  process_record* process = proc_create(server->name, server->stack_words, [=]() mutable {
    if (announced || discard_first_line(connection)) server->body(std::move(connection));
  });
  sock_set_owner(s, process);
}

}  // namespace

int ax25_start_command(Args) {
  if (ax25_listener_socket != -1) return 0;
  proc_signal_event(current_process);
  current_process->name = "AX25 listener";

  const Socket listener = sock_create(Family::ax25, SocketKind::stream);
  const Registration registration(listener);
  if (sock_listen(listener, true) == -1) return -1;
  while (Socket connection = sock_accept(listener)) start_server(std::move(connection));
  return 0;
}

int ax25_stop_command(Args) {
  const int listener = std::exchange(ax25_listener_socket, -1);
  if (listener != -1) sock_shutdown(listener, Shutdown::abort);
  return 0;
}

}  // namespace zorv
