// A received frame: noted as heard, then repeated, delivered or dropped.

#include "zorv/features.h"
#include "zorv/net/ax25/ax25.h"
#include "zorv/net/ax25/heard.h"
#include "zorv/net/ax25/lapb.h"
#include "zorv/net/ax25/output.h"
#include "zorv/net/ax25/protocols.h"
#include "zorv/net/ax25/route.h"
#include "zorv/net/ip/heard.h"
#include "zorv/net/ip/ip_header.h"

namespace zorv {
namespace {

void note_ip_source(iface& from, const Packet& frame) {
  std::array<uint8_t, 2> control_and_pid{};
  buf_peek(frame, control_and_pid);
  if (control_and_pid[1] != ax25_pid::ip) return;

  Packet datagram = buf_dup_range(frame, control_and_pid.size());
  const auto ip = decode_ip_header(datagram);
  if (ip && ip->version == ip_version) note_ip_heard(ip->source, from);
}

void note_stations(const iface& from, const ax25_header& header) {
  const Callsign& sender = header.nextdigi > 0 ? header.digis[header.nextdigi - 1] : header.source;
  if (callsign_matches(iface_callsign(from), sender)) return;
  if (callsign_matches(ax25_params_of(from).bbscall, sender)) return;
  ax25_heard_source_update(from, sender);
  ax25_heard_dest_update(from, next_station(header));
}

/// Which of the node's callsigns this is on the interface, as an `accept_class`; 0 when it is none.
uint16_t class_of(const iface& port, const Callsign& call) {
  const Ax25Settings& node = ax25_settings;
  if (!callsign_empty(node.alias) && ax25_same_name(node.alias, call)) return accept_class::mailbox;
  if (callsign_matches(iface_callsign(port), call)) return accept_class::own_call;
  if (callsign_matches(ax25_params_of(port).bbscall, call)) return accept_class::mailbox;
  if (features::convers && (port.flags & iface_flag::convers) && callsign_matches(node.convers_call, call)) {
    return accept_class::convers;
  }
  return callsign_matches(node.ttycall, call) ? accept_class::ttylink : 0;
}

void repeat(iface& out, const Callsign& as, ax25_header header, Packet frame) {
  ++header.nextdigi;
  ax25_heard_source_update(out, as);
  ax25_transmit(out, header, std::move(frame));
}

void digipeat(const iface& from, iface& out, ax25_header header, Packet frame) {
  if (!(from.flags & out.flags & iface_flag::digipeat)) return;
  repeat(out, iface_callsign(out), std::move(header), std::move(frame));
}

/// For a frame that still has a digipeater to pass. Naming another port of the node crosses over to it.
void relay(iface& from, ax25_header header, Packet frame) {
  const Callsign digi = next_station(header);
  const bool repeatable = !is_broadcast_call(digi);

  if (!callsign_matches(iface_callsign(from), digi)) {
    const bool crosses_by_cdigi = !callsign_empty(ax25_params_of(from).cdigi);
    for (const auto& other : interfaces()) {
      if (!is_ax25(*other) || other.get() == &from) continue;
      if (callsign_matches(iface_callsign(*other), digi)) {
        // The answer, sent by the reversed path, then crosses back.
        header.digis[header.nextdigi] = iface_callsign(from);
        if (repeatable) digipeat(from, *other, std::move(header), std::move(frame));
        return;
      }
      if (crosses_by_cdigi && callsign_matches(other->ax25_params->cdigi, digi)) {
        return repeat(*other, digi, std::move(header), std::move(frame));
      }
    }
  }
  if (repeatable && class_of(from, digi) != 0) digipeat(from, from, std::move(header), std::move(frame));
}

void learn_return_path(const iface& from, const ax25_header& header) {
  if (header.digis.empty() || ax25_route_lookup(header.source, from)) return;
  std::vector<Callsign> path(header.digis.rbegin(), header.digis.rend());
  for (Callsign& digi : path) digi[ssid_index] &= ssid_bits::reserved | ssid_bits::ssid;
  ax25_route_add(header.source, Ax25RouteType::automatic, std::move(path), from);
}

AXCB* new_incoming_link(iface& from, const ax25_header& header, uint16_t called) {
  AXCB* link = ax25_cb_create(header.dest, header.source, &from);
  if (!link) return nullptr;
  link->accept_class = called;
  if (called == accept_class::convers) ax25_set_idle_limit(*link, ax25_settings.convers_t4);
  return link;
}

/// For a frame at the end of its path.
void deliver(iface& from, const ax25_header& header, Packet frame) {
  AXCB* link = ax25_cb_lookup(header.dest, header.source, &from);
  const uint16_t called = link ? accept_class::existing_link : class_of(from, header.dest);
  const bool broadcast = is_broadcast_call(header.dest);
  std::array<uint8_t, 1> control;
  if ((called == 0 && !broadcast) || buf_peek(frame, control) == 0) return;

  const FrameType type = ax25_frame_type(control[0]);
  if (type == FrameType::sabm) ax25_route_drop(header.source, from, false);
  if (!broadcast) learn_return_path(from, header);

  if (type == FrameType::ui) {
    buf_discard(frame, control.size());
    return ax25_pid_dispatch(from, nullptr, std::move(frame), broadcast);
  }
  if (broadcast) return;
  if (!link) link = new_incoming_link(from, header, called);
  if (!link) return;
  if (link->accept_class == 0) link->accept_class = accept_class::existing_link;
  if (header.cmdrsp == CmdRsp::old_version) link->version = 1;
  ax25_lapb_input(*link, header.cmdrsp, std::move(frame));
}

}  // namespace

void ax25_input(iface& from, Packet frame) {
  auto header = ax25_header_decode(frame);
  if (!header) return;
  if (from.flags & iface_flag::ip_heard) note_ip_source(from, frame);
  note_stations(from, *header);

  if (header->nextdigi < header->digis.size()) {
    relay(from, std::move(*header), std::move(frame));
  } else {
    deliver(from, *header, std::move(frame));
  }
}

}  // namespace zorv
