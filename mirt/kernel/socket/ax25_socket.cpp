// AX.25 sockets: links for stream sockets, the UI channel for datagram sockets, and the upcalls through
// which the links tell the socket layer.

#include <algorithm>

#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/socket/record.h"
#include "mirt/net/ax25/ax25.h"

namespace mirt {
namespace {

constexpr int address_length = 16;

AXCB* block_of(const sock_record& socket) {
  AXCB* const* block = std::get_if<AXCB*>(&socket.block);
  return block ? *block : nullptr;
}

socket_address link_name(const uint8_t* call, const AXCB& link) {
  socket_address name{.family = sock_family::ax25};
  std::copy_n(call, ax25_address_length, name.callsign.begin());
  // The whole name, however long: the record is never stored or sent, and a connect must find it again.
  if (link.interface) name.iface = link.interface->name;
  return name;
}

/// The interface that an address names, when it is an AX.25 one, as the `ax25` commands take it.
iface* ax25_iface_named(const std::string& name) {
  iface* interface = find_iface_by_name(name);
  return ax25_params_of(interface) ? interface : nullptr;
}

}  // namespace

void sock_ax25_recv_upcall(AXCB& link, size_t count) {
  static_cast<void>(count);
  if (link.socket == -1 && link.closed) {
    // A link that its socket let go: what the station still sends has no reader.
    link.receive_queue.clear();
    link.receive_count = 0;
    return;
  }
  sock_record* listener = sock_lookup(ax25_listener_socket);
  AXCB* listening = listener ? block_of(*listener) : nullptr;
  if (link.socket != -1 || !listening || listening == &link) {
    sock_wake_and_yield(link.socket);
    return;
  }
  // An incoming link's first data: it becomes a connection of the listener.
  link.recv_upcall = listening->recv_upcall;
  link.send_upcall = listening->send_upcall;
  link.state_upcall = listening->state_upcall;
  sock_record* connection = sock_accept_connection(*listener, listening->clone);
  if (!connection) {
    // No slot for it: the link is aborted, and the listener is not woken.
    ax25_reset(&link);
    return;
  }
  if (connection != listener) {
    link.socket = sock_number(*connection);
  } else {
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

void sock_ax25_state_upcall(AXCB& link, Ax25State old_state, Ax25State new_state) {
  static_cast<void>(old_state);
  sock_record* socket = link.socket > 0 ? sock_lookup(link.socket) : nullptr;
  if (socket && block_of(*socket) != &link) socket = nullptr;
  if (new_state == Ax25State::disconnected) {
    if (socket) {
      Packet unread;
      for (ax25_piece& piece : link.receive_queue) buf_append(unread, std::move(piece.data));
      link.receive_queue.clear();
      CloseReasons reasons{};
      reasons[0] = static_cast<uint8_t>(link.reason);
      sock_connection_gone(*socket, reasons, std::move(unread));
    }
    ax25_free_cb(&link);
    return;
  }
  if (socket) sock_wake_all(sock_number(*socket));
}

int sock_ax25_listen(sock_record& socket, int backlog) {
  const int s = sock_number(socket);
  if (!socket.local_name && sock_autobind(s, sock_family::ax25) == -1) return -1;
  if (s != ax25_listener_socket) return sock_fail(sock_error::invalid);
  AXCB* link = ax25_open(nullptr, socket.local_name->callsign.data(), nullptr,
                         backlog != 0 ? ax25_mode::listen_clone : ax25_mode::listen, sock_ax25_recv_upcall,
                         sock_ax25_send_upcall, sock_ax25_state_upcall, s);
  if (!link) return sock_fail(sock_error::in_use);
  socket.block = link;
  return 0;
}

int sock_ax25_connect(sock_record& record) {
  const Weak<sock_record> socket = &record;
  const int s = sock_number(record);
  iface* interface = ax25_iface_named(record.peer_name->iface);
  if (!interface) {
    record.peer_name = nullptr;
    return sock_fail(sock_error::not_supported);
  }
  socket_address local_name = *record.local_name;
  if (local_name.callsign[0] == 0) {
    std::copy_n(ax25_iface_call(*interface), ax25_address_length, local_name.callsign.begin());
    sock_set_name(record.local_name, record.local_length, local_name, address_length);
  }
  const uint8_t* peer = record.peer_name->callsign.data();
  AXCB* link = ax25_cb_lookup(peer, local_name.callsign.data());
  if (link && link->state != Ax25State::disconnected && link->socket == -1 && !link->closed) {
    // A link that came up without a socket, as a relay or IP might leave one: this socket takes it over.
    link->socket = s;
    link->recv_upcall = sock_ax25_recv_upcall;
    link->send_upcall = sock_ax25_send_upcall;
    link->state_upcall = sock_ax25_state_upcall;
    record.block = link;
    if (link->state == Ax25State::connected) return 0;
  } else {
    link = ax25_open(interface, local_name.callsign.data(), peer, ax25_mode::active, sock_ax25_recv_upcall,
                     sock_ax25_send_upcall, sock_ax25_state_upcall, s);
    if (!socket) return sock_fail(sock_error::bad_socket);
    if (link && ax25_valid_cb(link)) record.block = link;
  }
  for (;;) {
    if (!socket) return sock_fail(sock_error::bad_socket);
    const AXCB* connecting = block_of(*socket);
    if (!connecting) break;
    if (connecting->state == Ax25State::connected) return 0;
    if (socket->noblock) return sock_fail(sock_error::would_block);
    if (const int value = proc_wait_event(socket.get())) return sock_fail(value);
  }
  socket->peer_name = nullptr;
  return sock_fail(sock_error::connect_failed);
}

int sock_ax25_receive(const Weak<sock_record>& socket, Packet* chain) {
  for (;;) {
    if (!socket) return sock_fail(sock_error::bad_socket);
    AXCB* link = block_of(*socket);
    if (!link) return sock_fail(sock_error::not_connected);
    // An I frame without data queues an empty piece, which is not the end of the stream.
    Packet received = ax25_recv(*link, 0);
    while (received.empty() && !link->receive_queue.empty()) received = ax25_recv(*link, 0);
    if (!received.empty()) {
      const auto count = static_cast<int>(received.length());
      if (chain) *chain = std::move(received);
      return count;
    }
    if (socket->noblock) return sock_fail(sock_error::would_block);
    if (const int value = proc_wait_event(socket.get())) return sock_fail(value);
  }
}

int sock_ax25_send(sock_record& socket, Packet chain) {
  AXCB* link = block_of(socket);
  if (!link) return sock_fail(sock_error::not_connected);
  const auto count = static_cast<int>(chain.length());
  ax25_send(link, std::move(chain), false);
  return count;
}

bool sock_ax25_over_limit(const sock_record& socket) {
  const AXCB* link = block_of(socket);
  return link && ax25_send_queue_bytes(*link) > ax25_default_params.window;
}

int sock_ax25_send_ui(sock_record& socket, Packet chain, const socket_address& to) {
  iface* interface = ax25_iface_named(to.iface);
  if (!interface) return sock_fail(sock_error::not_supported);
  const auto count = static_cast<int>(chain.length());
  ax25_send_ui_routed(*interface, to.callsign, socket.local_name->callsign, ax25_pid::text, std::move(chain));
  return count;
}

int sock_ax25_shutdown(sock_record& socket, int how) {
  AXCB* link = block_of(socket);
  if (!link) return sock_fail(sock_error::not_connected);
  if (how == 0 || how == 1) {
    ax25_close(link);
    return 0;
  }
  ax25_reset(link);
  socket.block = {};
  return 0;
}

void sock_ax25_release(sock_record& socket) {
  AXCB* link = block_of(socket);
  socket.block = {};
  if (!link) return;
  // The link ends on its own, and its block goes when it reaches Disconnected.
  link->socket = -1;
  ax25_close(link);
}

int sock_ax25_queue_length(const sock_record& socket, int direction) {
  const AXCB& link = *block_of(socket);
  if (direction == 0) return static_cast<int>(socket.input.length() + link.receive_count);
  return static_cast<int>(ax25_send_queue_bytes(link) + (socket.output.empty() ? 0 : 1));
}

int sock_ax25_kick(sock_record& socket) {
  if (ax25_kick(block_of(socket)) == -1) return sock_fail(sock_error::invalid);
  return 0;
}

const char* sock_ax25_state_text(const sock_record& socket) {
  return ax25_state_name(block_of(socket)->state);
}

}  // namespace mirt
