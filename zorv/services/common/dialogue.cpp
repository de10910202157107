#include "zorv/services/common/dialogue.h"

#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"

namespace zorv {

void take_over_connection(int socket) {
  sock_set_owner(socket, current_process);
  sock_set_mode(socket, SocketMode::ascii);
}

Socket create_text_socket() {
  Socket socket = sock_create(Family::internet, SocketKind::stream);
  sock_set_mode(socket, SocketMode::ascii);
  sock_set_flush_char(socket, no_flush_char);
  return socket;
}

bool connect_within(int socket, uint32_t address, uint16_t port, uint32_t seconds) {
  const Alarm alarm(seconds_to_ms(seconds));
  return sock_connect(socket, internet_address(address, port)) == 0;
}

std::optional<std::string> read_text_line(int socket, size_t limit, uint32_t seconds) {
  sock_flush(socket);
  const Alarm alarm(seconds_to_ms(seconds));
  std::string line;
  if (sock_read_line(socket, line, limit) <= 0) return std::nullopt;
  for (std::string rest = line; !rest.ends_with('\n');)
    if (sock_read_line(socket, rest, limit) <= 0) return std::nullopt;
  return std::string(strip_eol(line));
}

}  // namespace zorv
