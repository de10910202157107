#include "zorv/kernel/socket/ax25_socket.h"

#include "zorv/kernel/socket/transport.h"
#include "zorv/net/ax25/ax25.h"
#include "zorv/net/ax25/status.h"

namespace zorv {

int ax25_listener_socket = -1;

namespace {

static_assert(static_cast<int>(Ax25Reason::dm_received) == static_cast<int>(SocketEnd::refused) &&
              static_cast<int>(Ax25Reason::timeout) == static_cast<int>(SocketEnd::timeout));

AXCB& link_of(const sock_record& socket) { return *std::get<AXCB*>(socket.proto); }

iface* port_named_by(const socket_address& address) {
  iface* port = find_iface_by_name(address.name);
  return port && is_ax25(*port) ? port : nullptr;
}

void attach_link(sock_record& socket, AXCB& link) {
  socket.proto = &link;
  link.user = socket.number;
}

/// Gives a link that a station has opened to the listener, if there is one.
void link_arrived(AXCB& link) {
  sock_record* listener = sock_lookup(ax25_listener_socket);
  AXCB* listening = sock_ax25_link(ax25_listener_socket);
  if (!listening || listening->state != Ax25State::listening || !link.iface) return;

  sock_record* socket = listening->clone ? sock_clone_listener(*listener) : listener;
  if (!socket) return;
  if (socket == listener) {
    ax25_free_cb(*listening);
    listener->ready_itself = true;
  }
  attach_link(*socket, link);
  socket->local_name = {.family = Family::ax25, .callsign = link.local, .name = link.iface->name};
  socket->peer_name = {.family = Family::ax25, .callsign = link.remote, .name = link.iface->name};
  sock_wake(listener->number);
}

int link_listen(sock_record& socket, bool clone) {
  if (socket.number != ax25_listener_socket) return sock_fail(sock_error::invalid);
  AXCB* link = ax25_open(nullptr, socket.local_name->callsign, blank_call,
                         clone ? Ax25Open::passive_clone : Ax25Open::passive, socket.number);
  if (!link) return sock_fail(sock_error::in_use);
  attach_link(socket, *link);
  return 0;
}

/// A link that is there already and has no socket, such as one that carries IP, is taken over.
AXCB* find_or_open_link(iface& port, const Callsign& local, const Callsign& remote, int user) {
  AXCB* link = ax25_cb_lookup(local, remote, &port);
  if (link && link->state != Ax25State::disconnected && link->user == -1) return link;
  return ax25_open(&port, local, remote, Ax25Open::active, user);
}

int link_connect(sock_record& socket) {
  iface* port = port_named_by(*socket.peer_name);
  if (!port) return sock_fail(sock_error::not_supported);
  Callsign& local = socket.local_name->callsign;
  if (callsign_empty(local)) {
    const Callsign& bbscall = ax25_settings.defaults.bbscall;
    local = callsign_empty(bbscall) ? iface_callsign(*port) : bbscall;
  }
  if (AXCB* link = find_or_open_link(*port, local, socket.peer_name->callsign, socket.number)) {
    attach_link(socket, *link);
  }
  return sock_await_connection(socket,
                               [](const sock_record& calling) { return ax25_is_up(link_of(calling)); });
}

int link_send(sock_record& socket, Packet packet, const socket_address*) {
  if (packet.empty()) return 0;
  const int result = ax25_send(link_of(socket), std::move(packet), ax25_pid::no_layer3);
  return result == -1 ? sock_fail(sock_error::no_memory) : 0;
}

bool link_is_over_limit(const sock_record& socket) {
  const AXCB& link = link_of(socket);
  return link.txq.size() * link.paclen > link.window;
}

std::optional<int> link_receive(sock_record& socket, Packet& packet, socket_address&) {
  AXCB& link = link_of(socket);
  if (link.rxq.empty()) return std::nullopt;
  packet = ax25_recv(link);
  return static_cast<int>(packet.length());
}

int link_queue_length(const sock_record& socket, Queue which) {
  const AXCB& link = link_of(socket);
  return static_cast<int>(which == Queue::input
                              ? link.rxq.length() + socket.ibuf.length()
                              : link.txq.size() + (sock_has_pending_output(socket) ? 1 : 0));
}

int link_kick(sock_record& socket) {
  ax25_kick(link_of(socket));
  return 0;
}

void link_shutdown(sock_record& socket, Shutdown how) {
  AXCB& link = link_of(socket);
  // A listening block goes without the upcall that would tell its socket.
  if (link.state == Ax25State::listening) socket.proto = {};
  if (how == Shutdown::abort) {
    ax25_reset(link);
  } else {
    ax25_close(link);
  }
}

void link_close(sock_record& socket) {
  AXCB& link = link_of(socket);
  link.user = -1;
  ax25_close(link);
}

int datagram_send(sock_record& socket, Packet packet, const socket_address* to) {
  iface* port = port_named_by(*to);
  if (!port) return sock_fail(sock_error::not_supported);
  const Callsign destination = to->callsign;
  const Callsign& bound = socket.local_name->callsign;
  const Callsign source = callsign_empty(bound) ? iface_callsign(*port) : bound;
  ax25_link_output(*port, destination, source, ax25_pid::no_layer3, std::move(packet));
  return 0;
}

}  // namespace

AXCB* sock_ax25_link(int s) {
  const sock_record* socket = sock_lookup(s);
  return socket ? socket->borrowed_block<AXCB>() : nullptr;
}

void sock_ax25_recv_upcall(AXCB& link, size_t) {
  if (link.user == -1) {
    link_arrived(link);
  } else {
    sock_wake(link.user);
  }
}

void sock_ax25_send_upcall(AXCB& link, size_t) { sock_wake(link.user); }

void sock_ax25_state_upcall(AXCB& link, Ax25State, Ax25State new_state) {
  sock_record* socket = sock_lookup(link.user);
  if (socket) proc_signal_event(socket);
  if (new_state != Ax25State::disconnected) return;
  if (socket) sock_detach(*socket, static_cast<SocketEnd>(link.reason), std::move(link.rxq));
  ax25_free_cb(link);
}

constexpr Transport ax25_link_transport = {
    .type = SocketType::ax25_link,
    .name = "AX25 I",
    .family = Family::ax25,
    .eol = "\r",
    .error_when_gone = sock_error::bad_socket,
    .listen = link_listen,
    .connect = link_connect,
    .send = link_send,
    .is_over_limit = link_is_over_limit,
    .receive = link_receive,
    .queue_length = link_queue_length,
    .kick = link_kick,
    .shutdown = link_shutdown,
    .close = link_close,
    .state_text = [](const sock_record& socket) { return ax25_state_name(link_of(socket).state); },
    .reason_text = [](SocketEnd reason) { return ax25_reason_name(static_cast<Ax25Reason>(reason)); },
    .retry_timer = [](const sock_record& socket) -> const timer_record* { return &link_of(socket).t1; },
    .show = [](const sock_record& socket) { out_put_string(ax25_link_text(link_of(socket))); },
};

constexpr Transport ax25_datagram_transport = {
    .type = SocketType::ax25_datagram,
    .name = "AX25 UI",
    .family = Family::ax25,
    .eol = "\r",
    .connectionless = true,
    .send = datagram_send,
};

}  // namespace zorv
