#include "zorv/kernel/socket/transport.h"
#include "zorv/net/ax25/callsign.h"
#include "zorv/net/ip/address.h"

namespace zorv {

std::optional<socket_address> sock_get_local_name(int s) {
  const sock_record* socket = sock_require(s);
  return socket ? socket->local_name : std::nullopt;
}

std::optional<socket_address> sock_get_peer_name(int s) {
  const sock_record* socket = sock_require(s);
  if (!socket) return std::nullopt;
  if (!socket->peer_name) errno = sock_error::not_connected;
  return socket->peer_name;
}

std::string sock_address_text(const socket_address& address) {
  constexpr size_t longest_file_name = 29;
  switch (address.family) {
    case Family::internet: return format_socket(address.address, address.port);
    case Family::ax25:
      return ax25_addr_to_text(address.callsign) + (address.name.empty() ? "" : " on port " + address.name);
    case Family::file: return address.name.substr(0, longest_file_name);
    case Family::local: break;
  }
  return {};
}

std::optional<SocketType> sock_type(int s) {
  const sock_record* socket = sock_require(s);
  if (!socket) return std::nullopt;
  return socket->transport->type;
}

std::optional<SocketEnd> sock_close_reason(int s) {
  const sock_record* socket = sock_require(s);
  if (!socket) return std::nullopt;
  if (!socket->transport->reason_text) {
    errno = sock_error::invalid;
    return std::nullopt;
  }
  if (socket->has_block()) return std::nullopt;
  return socket->close_reason;
}

const char* sock_close_reason_text(int s) {
  const sock_record* socket = sock_require(s);
  if (!socket) return "Bad socket";
  const auto reason = sock_close_reason(s);
  return reason ? socket->transport->reason_text(*reason) : nullptr;
}

const char* sock_state_text(int s) {
  const sock_record* socket = sock_require(s);
  if (!socket) return nullptr;
  if (socket->has_block() && socket->transport->state_text) return socket->transport->state_text(*socket);
  errno = socket->transport->state_text ? sock_error::not_connected : sock_error::invalid;
  return nullptr;
}

const timer_record* sock_retry_timer(int s) {
  const sock_record* socket = sock_lookup(s);
  if (!socket || !socket->has_block() || !socket->transport->retry_timer) return nullptr;
  return socket->transport->retry_timer(*socket);
}

void sock_show_queues(const sock_record& socket, const char* unit) {
  out_printf("Inqlen: %d %s\nOutqlen: %d %s\n", sock_queue_length(socket.number, Queue::input), unit,
             sock_queue_length(socket.number, Queue::output), unit);
}

}  // namespace zorv
