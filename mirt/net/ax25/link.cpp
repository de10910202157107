// The link blocks: the list, paths, and the calls through which their users open, feed, drain and end
// them.

#include <algorithm>
#include <vector>

#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/ax25/route.h"

namespace mirt {

AXCB* ax25_cb_list = nullptr;

namespace {

void unlink_cb(AXCB* link) {
  for (AXCB** at = &ax25_cb_list; *at; at = &(*at)->next) {
    if (*at == link) {
      *at = link->next;
      link->next = nullptr;
      return;
    }
  }
}

/// The interface whose own call is the address, for a path that names no interface.
iface* iface_with_call(const uint8_t* address) {
  for (iface* interface = iface_list; interface; interface = interface->next) {
    if (interface->ax25 && ax25_addr_equal(ax25_iface_call(*interface), address)) return interface;
  }
  return nullptr;
}

/// The answer's path to a received field: back the way the frame came.
ax25_path reverse(const ax25_path& field) {
  ax25_path path;
  Ax25Address station{};
  ax25_addr_copy(station.data(), field.source());
  path.push(station.data());
  ax25_addr_copy(station.data(), field.dest());
  path.push(station.data());
  for (size_t i = field.addresses() - 1; i >= 2; --i) {
    ax25_addr_copy(station.data(), field.address(i));
    path.push(station.data());
  }
  return path;
}

/// Where the node stands among the digipeaters: 0 when it is not one of them. Without an interface, the
/// first digipeater that is the call of one decides which call is the node's.
size_t node_position(const ax25_path& path, const iface* interface) {
  size_t position = 0;
  for (size_t i = 2; i < path.addresses(); ++i) {
    if (!interface) interface = iface_with_call(path.address(i));
    if (interface && ax25_addr_equal(path.address(i), ax25_iface_call(*interface))) position = i;
  }
  return position;
}

/// A path of the node's own: the digipeaters before the node go, those of the route come in after it,
/// and the node stands in with the call of the interface that the route gives. That interface, or the
/// default, or the fallback.
iface* add_route(ax25_path& path, size_t& position, iface* interface, iface* fallback) {
  if (position > 2) {
    path.erase(2, position - 2);
    position = 2;
  }
  const size_t insert_at = position ? position + 1 : 2;
  const uint8_t* target = insert_at < path.addresses() ? path.address(insert_at) : path.dest();
  std::array<ax25_route_entry*, ax25_route_walk_limit> chain{};
  const size_t stations = ax25_route_chain(ax25_route_lookup(target, false), chain);
  // Each goes in front of the one before, so that the station nearest to the node comes first.
  for (size_t i = 1; i < stations && path.length < ax25_max_path; ++i)
    path.insert(insert_at, chain[i]->call.data());
  iface* chosen = stations > 0 ? chain[stations - 1]->interface : interface;
  if (!chosen) chosen = ax25_default_iface;
  if (!chosen) chosen = fallback;
  if (position) {
    std::copy_n(chosen ? ax25_iface_call(*chosen) : ax25_mycall.data(), ax25_address_length,
                path.address(position));
  }
  return chosen;
}

/// The first round-trip estimate: half a T1 for each hop that the frames make from the node.
void start_estimate(AXCB& link, size_t position) {
  ax25_cb_init_timers(link);
  const ax25_params* params = ax25_params_of(link.interface);
  const size_t addresses = link.path.addresses();
  const auto hops = static_cast<uint32_t>(position ? addresses - position + 1 : addresses);
  const uint32_t t1 = params ? params->t1 : ax25_default_params.t1;
  link.srt = static_cast<int32_t>(hops * t1 * 500);
  link.mdev = 0;
  ax25_t1_from_rtt(link);
}

}  // namespace

const char* ax25_state_name(Ax25State state) {
  switch (state) {
    case Ax25State::none: return "";
    case Ax25State::disconnected: return "Disconnected";
    case Ax25State::listen: return "Listen";
    case Ax25State::conn_pending: return "Conn pending";
    case Ax25State::disc_pending: return "Disc pending";
    case Ax25State::connected: return "Connected";
  }
  return "";
}

AXCB* ax25_cb_lookup(const uint8_t* remote, const uint8_t* local) {
  for (AXCB** at = &ax25_cb_list; *at; at = &(*at)->next) {
    AXCB* link = *at;
    if (ax25_addr_equal(link->remote(), remote) && ax25_addr_equal(link->local(), local)) {
      *at = link->next;
      link->next = ax25_cb_list;
      ax25_cb_list = link;
      return link;
    }
  }
  return nullptr;
}

AXCB* ax25_cb_create(const uint8_t* remote, const uint8_t* local, iface* interface) {
  if (!remote) return nullptr;
  AXCB* link = local ? ax25_cb_lookup(remote, local) : nullptr;
  if (!link) {
    link = heap_new<AXCB>().release();
    if (!link) return nullptr;
    Ax25Address station{};
    ax25_addr_copy(station.data(), remote);
    link->path.push(station.data());
    station = {};
    if (local) ax25_addr_copy(station.data(), local);
    link->path.push(station.data());
    link->path.mark_end();
    link->next = ax25_cb_list;
    ax25_cb_list = link;
  }
  link->state = Ax25State::disconnected;
  link->window = 1;
  link->socket = -1;
  link->interface = interface;
  ax25_cb_init_timers(*link);
  link->recv_upcall = sock_ax25_recv_upcall;
  link->send_upcall = sock_ax25_send_upcall;
  link->state_upcall = sock_ax25_state_upcall;
  if (link->peer) link->peer->peer = nullptr;
  link->peer = nullptr;
  return link;
}

void ax25_cb_set_path(AXCB& link, iface* interface, const ax25_path& field, bool reversed, bool timers,
                      iface* fallback) {
  ax25_path path = reversed ? reverse(field) : field;
  link.interface = interface;
  if (reversed && interface) ax25_route_store_path(path, *interface, false);
  size_t position = node_position(path, interface);
  if (!reversed) link.interface = add_route(path, position, interface, fallback);
  for (size_t i = 0; i < path.addresses(); ++i) {
    ax25_addr_normalise(path.address(i));
    if (i >= 2 && i <= position) path.set_repeated(i);
  }
  path.mark_end();
  link.path = path;
  if (timers) start_estimate(link, position);
}

AXCB* ax25_open(iface* interface, const uint8_t* local, const uint8_t* remote, int mode, Ax25RecvUpcall recv,
                Ax25SendUpcall send, Ax25StateUpcall state, int socket) {
  Ax25Address blank{};
  ax25_text_to_addr(blank, " ");
  if (!remote) remote = blank.data();
  AXCB* existing = ax25_cb_lookup(remote, local);
  if (existing && existing->state != Ax25State::disconnected) return nullptr;
  AXCB* link = ax25_cb_create(remote, local, interface);
  if (!link) return nullptr;
  link->recv_upcall = recv;
  link->send_upcall = send;
  link->state_upcall = state;
  link->socket = socket == ax25_ip_socket ? -1 : socket;
  if (mode == ax25_mode::listen || mode == ax25_mode::listen_clone) {
    link->clone = mode == ax25_mode::listen_clone;
    link->state = Ax25State::listen;
    return link;
  }
  ax25_path field;
  field.push(remote);
  field.push(local);
  ax25_cb_set_path(*link, nullptr, field, false, true, interface);
  if (!link->interface) {
    ax25_free_cb(link);
    return nullptr;
  }
  if (socket == ax25_ip_socket) {
    ax25_addr_set_call(link->path.address(1), ax25_iface_call(*link->interface));
    ax25_route_store_path(link->path, *link->interface, false);
  }
  ax25_set_state(*link, Ax25State::conn_pending);
  return link;
}

int ax25_send(AXCB* link, Packet data, bool datagram) {
  if (!link || !data) return -1;
  link->datagram_mode = datagram;
  if (link->state != Ax25State::conn_pending && link->state != Ax25State::connected) return -1;
  if (link->closed) return -1;
  if (data.empty()) return 0;
  const auto queued = static_cast<int>(data.length());
  if (!datagram && !link->send_queue.empty() && !link->send_queue.back().datagram) {
    buf_append(link->send_queue.back().data, std::move(data));
  } else {
    link->send_queue.push_back({std::move(data), datagram});
  }
  link->last_queued = clock_ms();
  ax25_send_iframes(*link, false);
  return queued;
}

Packet ax25_recv(AXCB& link, size_t maximum) {
  if (link.receive_queue.empty()) return {};
  ax25_piece& front = link.receive_queue.front();
  Packet taken;
  if (maximum > 0 && !front.datagram && maximum < front.data.length()) {
    taken = buf_copy(front.data, maximum);
    buf_discard(front.data, taken.length());
  } else {
    taken = std::move(front.data);
    link.receive_queue.pop_front();
  }
  link.receive_count -= std::min(link.receive_count, taken.length());
  if (link.rnr_sent && !ax25_recv_busy(link)) ax25_send_control(link, Ax25Type::rr, ax25_flags::response);
  return taken;
}

int ax25_close(AXCB* link) {
  if (!link || link->closed) return -1;
  link->closed = true;
  switch (link->state) {
    case Ax25State::listen: ax25_free_cb(link); return -1;
    case Ax25State::conn_pending: ax25_set_state(*link, Ax25State::disconnected); return 0;
    case Ax25State::connected:
      if (link->send_queue.empty() && link->unack == 0) ax25_set_state(*link, Ax25State::disc_pending);
      return 0;
    default: return -1;
  }
}

int ax25_reset(AXCB* link) {
  if (!link) return -1;
  ax25_dama_follow(*link, false);
  link->reason = Ax25Reason::reset;
  // The socket layer's state upcall frees the block itself; any other owner leaves it to us.
  const bool free_here = link->state_upcall != sock_ax25_state_upcall;
  const Weak<AXCB> alive = link;
  ax25_set_state(*link, Ax25State::disconnected);
  if (free_here && alive) ax25_free_cb(alive);
  return 0;
}

void ax25_free_cb(AXCB* link) {
  if (!link) return;
  bool listed = false;
  for (const AXCB* at = ax25_cb_list; at; at = at->next) listed = listed || at == link;
  if (!listed) return;
  unlink_cb(link);
  ax25_dama_follow(*link, false);
  if (link->peer) link->peer->peer = nullptr;
  link->~AXCB();
  heap_free(link);
}

bool ax25_valid_cb(const void* pointer) {
  for (const AXCB* link = ax25_cb_list; link; link = link->next) {
    if (link == pointer) return true;
  }
  return false;
}

int ax25_kick(AXCB* link) {
  if (!ax25_valid_cb(link)) return -1;
  if (link->interface) ax25_t1_expired(*link);
  return 0;
}

size_t ax25_send_queue_bytes(const AXCB& link) {
  size_t bytes = 0;
  for (const ax25_piece& piece : link.send_queue) bytes += piece.data.length();
  return bytes;
}

void ax25_forget_iface(iface& leaving) {
  std::vector<Weak<AXCB>> links;
  for (AXCB* link = ax25_cb_list; link; link = link->next) {
    if (link->interface == &leaving || link->dama_iface == &leaving) links.emplace_back(link);
  }
  for (const Weak<AXCB>& link : links) {
    if (link) ax25_reset(link);
  }
  ax25_route_forget_iface(leaving);
}

}  // namespace mirt
