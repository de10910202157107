// The front of the receiving half of a link: how a frame stands to the node, the link it belongs to or
// makes, the set-up of a relayed pair, the protocol identifier of I frames and the DAMA rules. The state
// routines take it from there.

#include <algorithm>

#include "mirt/kernel/iface/iface.h"
#include "mirt/net/arp/arp.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/ax25/lapb.h"
#include "mirt/net/ax25/route.h"

namespace mirt {
namespace {

// The modes of the ARP entries that I frames teach.

Ax25Standing standing_of(const iface& interface, const ax25_header& header, const AXCB* link) {
  if (ax25_addr_equal(header.path.dest(), ax25_iface_call(interface))) return Ax25Standing::own;
  return link ? Ax25Standing::other : Ax25Standing::relay;
}

/// A frame that the node repeats without a link of its own: UI frames, a station's frames to itself, and
/// the traffic of FlexNet stations.
bool goes_on_unchanged(const ax25_header& header) {
  const ax25_path& path = header.path;
  return header.type == Ax25Type::ui || ax25_addr_equal(path.source(), path.dest()) ||
         flexnet_station_lookup(path.dest(), false) || flexnet_station_lookup(path.source(), false);
}

/// A link learns its path, and the route, again from each frame. A link bound to another local call
/// learns the route as if the frame had come to the interface's own call, and keeps its local call.
void learn_path(AXCB& link, const lapb_frame& frame) {
  const ax25_path& path = frame.header.path;
  if (frame.standing == Ax25Standing::own || link.peer) {
    ax25_cb_set_path(link, &frame.interface, path, true, false);
    return;
  }
  if (frame.standing != Ax25Standing::other) return;
  ax25_path field = path;
  std::copy_n(ax25_iface_call(frame.interface), ax25_address_length, field.address(0));
  ax25_addr_set_last(field.address(0), ax25_addr_is_last(path.dest()));
  ax25_cb_set_path(link, &frame.interface, field, true, false);
  ax25_addr_copy(link.path.address(1), path.dest());
  if (link.path.digipeaters() == 0) ax25_addr_set_last(link.path.address(1), true);
}

/// The far leg of a relayed pair runs toward the destination, with the frame's source as its local call
/// and the node as a digipeater that has repeated the frame.
bool set_up_relay(AXCB& near, const lapb_frame& frame) {
  const ax25_path& path = frame.header.path;
  AXCB* far = ax25_cb_create(path.dest(), path.source(), nullptr);
  if (!far) {
    ax25_free_cb(&near);
    return false;
  }
  near.peer = far;
  far->peer = &near;
  near.relay_leg = far->relay_leg = true;
  ax25_cb_set_path(*far, nullptr, path, false, true, &frame.interface);
  return true;
}

/// The link that a frame without one makes: for a relayed frame, the near leg of a new pair. Null when
/// none is made.
AXCB* make_link(const lapb_frame& frame) {
  const ax25_path& path = frame.header.path;
  const bool relay = frame.standing == Ax25Standing::relay;
  if (relay && ax25_cb_lookup(path.dest(), path.source())) {
    // The far pair belongs to someone already.
    if (!frame.response()) {
      AXCB answer;
      ax25_cb_set_path(answer, &frame.interface, path, true, false);
      ax25_send_control(answer, Ax25Type::dm, frame.answer_flags());
    }
    return nullptr;
  }
  AXCB* link = ax25_cb_create(path.source(), path.dest(), &frame.interface);
  if (!link) return nullptr;
  ax25_cb_set_path(*link, &frame.interface, path, true, true);
  if (relay && !set_up_relay(*link, frame)) return nullptr;
  return link;
}

/// A SABM starts the link's numbering afresh; frames still outstanding keep their order from 0.
void restart(AXCB& link, const lapb_frame& frame) {
  ax25_cb_set_path(link, &frame.interface, frame.header.path, true, false);
  if (link.unack > 0) {
    timer_start(link.t1);
  } else {
    timer_stop(link.t1);
  }
  timer_stop(link.t2);
  timer_stop(link.t4);
  link.polling = link.rnr_sent = link.rej_sent = false;
  link.peer_busy_since = 0;
  link.vr = 0;
  link.vs = link.unack;
  link.retries = 0;
  link.served = false;
  for (Packet& held : link.slots) held = {};
  link.slot_sums = {};
  ax25_dama_follow(link, frame.header.dama_master());
}

/// Text whose information begins as an IP header does (version 4, length 5, no type of service, a total
/// length below 512) is IP sent in text frames.
bool looks_like_ip(const Packet& information) {
  std::array<uint8_t, 3> start{};
  return buf_peek(information, start) == start.size() && start[0] == 0x45 && start[1] == 0 && start[2] < 2;
}

/// An I frame's protocol identifier, as the frame is taken, gives the link's mode; from IP, ARP learns
/// where its sender is. False when the link or the interface went while ARP learned.
bool take_protocol(AXCB& link, lapb_frame& frame) {
  uint8_t pid = frame.header.pid.value_or(ax25_pid::text);
  const bool rewritten = pid == ax25_pid::text && lapb_mine(frame, link) && looks_like_ip(frame.data);
  if (rewritten) pid = ax25_pid::ip;
  frame.header.pid = pid;
  frame.datagram = pid != ax25_pid::text;
  if (pid == ax25_pid::ip) {
    const Weak<AXCB> alive = &link;
    const Weak<iface> port = &frame.interface;
    ax25_learn_arp(frame.data, frame.header.path.source(), rewritten ? arp_mode::ipcam : arp_mode::circuit);
    if (!alive || !port) return false;
  }
  link.datagram_mode = frame.datagram;
  if (link.peer) link.peer->datagram_mode = frame.datagram;
  timer_start(link.t3);
  ax25_t6_start(link);
  return true;
}

/// A DAMA master that is heard is alive; and while a master controls the channel, a frame that the node
/// relays must not be followed by one of the node's own.
void apply_dama_rules(AXCB& link, const lapb_frame& frame) {
  if (ax25_is_dama(link)) ax25_t6_start(link);
  if (frame.standing == Ax25Standing::relay && ax25_dama_links(frame.interface))
    ax25_dama_hold(frame.interface);
}

void act_by_state(AXCB& link, lapb_frame& frame) {
  switch (link.state) {
    case Ax25State::disconnected: lapb_disconnected(link, frame); return;
    case Ax25State::conn_pending: lapb_conn_pending(link, frame); return;
    case Ax25State::disc_pending: lapb_disc_pending(link, frame); return;
    case Ax25State::connected: lapb_connected(link, frame); return;
    default: return;  // a listening block takes no frames
  }
}

}  // namespace

bool lapb_mine(const lapb_frame& frame, const AXCB& link) {
  return frame.standing == Ax25Standing::own || (frame.standing == Ax25Standing::other && !link.peer);
}

void ax25_lapb_input(iface& interface, ax25_header header, Packet data, bool relay) {
  AXCB* link = ax25_cb_lookup(header.path.source(), header.path.dest());
  lapb_frame frame{interface, std::move(header), std::move(data)};
  frame.standing = standing_of(interface, frame.header, link);
  const Ax25Type type = frame.header.type;
  if (type == Ax25Type::sabm && frame.standing == Ax25Standing::other && relay) return;
  if (frame.standing == Ax25Standing::relay && !link && goes_on_unchanged(frame.header)) {
    ax25_frame_output(nullptr, frame.header, std::move(frame.data), &interface);
    return;
  }
  if (ax25_byte_after_control(frame.header, frame.data) == ax25_pid::flexnet)
    flexnet_station_lookup(frame.header.path.source(), true);

  if (link) {
    learn_path(*link, frame);
  } else {
    link = make_link(frame);
    if (!link) return;
  }
  if (type == Ax25Type::sabm) restart(*link, frame);
  if (type == Ax25Type::i && !take_protocol(*link, frame)) return;
  apply_dama_rules(*link, frame);
  act_by_state(*link, frame);
}

}  // namespace mirt
