// What a socket says of itself: its names, and the texts of socket types, addresses, close reasons and
// states. Addresses are shown by the IP and AX.25 layers, which this file alone calls on.

#include <algorithm>

#include "mirt/kernel/socket/record.h"
#include "mirt/net/ax25/address.h"
#include "mirt/net/ip/address.h"

namespace mirt {
namespace {

constexpr std::array<const char*, 4> ax25_close_reasons = {"Normal", "Reset", "Timeout", "Network"};

}  // namespace

const std::array<const char*, 10> socket_type_names = {
    "Not Used", "TCP", "UDP", "AX25 I", "AX25 UI", "Raw IP", "NETROM3", "NETROM", "Loc St", "Loc Dg",
};

// The record is copied whole whatever the caller's length; only the reported length is cut: 16
// stored and 8 asked gives 8, and a negative request gives 0.
int copy_name(const Owned<socket_address>& name, int name_length, socket_address* address, int* length) {
  if (!address || !length) return sock_fail(sock_error::no_address);
  // A missing name counts as success and leaves `*address` untouched.
  if (!name) {
    *length = 0;
    return 0;
  }
  *address = *name;
  *length = std::clamp(*length, 0, name_length);
  return 0;
}

int sock_get_local_name(int s, socket_address* address, int* length) {
  const sock_record* socket = sock_require(s);
  if (!socket) return -1;
  return copy_name(socket->local_name, socket->local_length, address, length);
}

int sock_get_peer_name(int s, socket_address* address, int* length) {
  const sock_record* socket = sock_require(s);
  if (!socket) return -1;
  if (!address || !length) return sock_fail(sock_error::no_address);
  // Tested here because `copy_name` would take a missing name for a success with length 0.
  if (!socket->peer_name) return sock_fail(sock_error::not_connected);
  return copy_name(socket->peer_name, socket->peer_length, address, length);
}

std::string sock_address_text(const socket_address& address) {
  if (address.family == sock_family::internet) return format_socket({address.address, address.port});
  if (address.family == sock_family::ax25) {
    const std::string call = ax25_addr_to_text(address.callsign);
    return address.iface.empty() ? call : call + " on " + address.iface;
  }
  return "";
}

// A socket not in use gives a text, so null means that the kind keeps no reasons, the connection
// has not ended or the number has no text.
const char* sock_close_reason_text(int s) {
  const sock_record* socket = sock_require(s);
  if (!socket) return "Bad socket";
  if (socket->type != SocketType::tcp && socket->type != SocketType::ax25_i) {
    sock_errno = sock_error::invalid;
    return nullptr;
  }
  // A block still held means there is no ending to explain; `sock_errno` is left alone.
  if (socket->has_block()) return nullptr;
  const uint8_t reason = socket->close_reasons[0];
  if (socket->type == SocketType::tcp) return sock_tcp_reason_text(reason);
  // The bound keeps the index inside the table: 3 gives "Network", 4 gives null.
  return reason < ax25_close_reasons.size() ? ax25_close_reasons[reason] : nullptr;
}

const char* sock_state_text(int s) {
  const sock_record* socket = sock_require(s);
  if (!socket) return nullptr;
  // The block is tested before the kind, so a UDP socket fails with `not_connected` while it has
  // no block and with `invalid` once it has one.
  if (!socket->has_block()) {
    sock_errno = sock_error::not_connected;
    return nullptr;
  }
  if (socket->type == SocketType::tcp) return sock_tcp_state_text(*socket);
  if (socket->type == SocketType::ax25_i) return sock_ax25_state_text(*socket);
  sock_errno = sock_error::invalid;
  return nullptr;
}

}  // namespace mirt
