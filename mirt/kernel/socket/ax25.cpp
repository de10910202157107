// The AX.25 links' upcalls into the socket layer.

#include "mirt/net/ax25/ax25.h"

#include <algorithm>

#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/socket/record.h"

namespace mirt {
namespace {

constexpr int address_length = 16;
constexpr size_t name_length = 7;

AXCB* block_of(const sock_record& socket) {
  AXCB* const* block = std::get_if<AXCB*>(&socket.block);
  return block ? *block : nullptr;
}

// Keeps at most 7 characters of the interface's name; a link without an interface leaves that
// field empty.
socket_address link_name(const uint8_t* call, const AXCB& link) {
  socket_address name{.family = sock_family::ax25};
  std::copy_n(call, ax25_address_length, name.callsign.begin());
  if (link.interface) name.iface = link.interface->name.substr(0, name_length);
  return name;
}

}  // namespace

void sock_ax25_recv_upcall(AXCB& link, size_t count) {
  static_cast<void>(count);
  sock_record* listener = sock_lookup(ax25_listener_socket);
  AXCB* listening = listener ? block_of(*listener) : nullptr;
  // Only a link that has no socket yet (-1), while some other link is listening, goes on to become
  // a connection. In the other cases this is just more data, and the socket's waiters are woken.
  if (link.socket != -1 || !listening || listening == &link) {
    sock_wake_and_yield(link.socket);
    return;
  }
  // An incoming link's first data: it becomes a connection of the listener.
  link.recv_upcall = listening->recv_upcall;
  // Copied now, since `listening` may be freed further down.
  link.send_upcall = listening->send_upcall;
  link.state_upcall = listening->state_upcall;
  sock_record* connection = sock_accept_connection(*listener, listening->clone);
  if (!connection) return;
  if (connection != listener) {
    link.socket = sock_number(*connection);
  } else {
    // Without cloning, the listener's own socket turns into the connection, so its listening block
    // goes and `link` takes its place.
    link.socket = ax25_listener_socket;
    ax25_free_cb(listening);
  }
  connection->block = &link;
  sock_set_name(connection->local_name, connection->local_length, link_name(link.local(), link),
                address_length);
  sock_set_name(connection->peer_name, connection->peer_length, link_name(link.remote(), link),
                address_length);
  sock_announce_connection(ax25_listener_socket);
}

void sock_ax25_send_upcall(AXCB& link, size_t space) {
  static_cast<void>(space);
  sock_wake_and_yield(link.socket);
}

void sock_ax25_state_upcall(AXCB& link, int old_state, int new_state) {
  static_cast<void>(old_state);
  sock_record* socket = link.socket > 0 ? sock_lookup(link.socket) : nullptr;
  // A socket that holds another block, or none, is not this link's and must not be told of its
  // changes.
  if (socket && block_of(*socket) != &link) socket = nullptr;
  if (new_state == ax25_disconnected) {
    if (socket) {
      Packet unread;
      for (ax25_piece& piece : link.receive_queue) buf_append(unread, std::move(piece.data));
      link.receive_queue.clear();
      CloseReasons reasons{};
      reasons[0] = link.reason;
      // The unread data is moved out before the link is freed below. It stays readable only when
      // the first reason is 0.
      sock_connection_gone(*socket, reasons, std::move(unread));
    }
    ax25_free_cb(&link);
    return;
  }
  if (socket) sock_wake_all(sock_number(*socket));
}

}  // namespace mirt
