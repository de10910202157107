// IP datagrams on their way out: in UI frames, or over a link that is opened for them.

#include "zorv/net/ax25/ax25.h"
#include "zorv/net/ax25/lapb.h"
#include "zorv/net/ax25/route.h"
#include "zorv/net/ax25/segment.h"
#include "zorv/net/ip/arp.h"

namespace zorv {
namespace {

constexpr uint8_t tos_low_delay = 0x10;
constexpr uint8_t tos_reliability = 0x04;

bool wants_link(const iface& via, const Callsign& station, uint8_t tos) {
  if ((tos & tos_low_delay) || ax25_addr_equal(station, qst_call)) return false;
  if (tos & tos_reliability) return true;
  const ax25_route* route = ax25_route_lookup(station, via);
  if (route && route->mode != Ax25IpMode::iface_default) return route->mode == Ax25IpMode::connected;
  return via.flags & iface_flag::connected_mode;
}

int send_over_link(iface& via, const Callsign& station, Packet datagram) {
  AXCB* link = ax25_cb_lookup(iface_callsign(via), station, &via);
  if (!link || link->state == Ax25State::disconnected) {
    link = ax25_open(&via, iface_callsign(via), station, Ax25Open::active, -1);
  }
  if (!link) return -1;

  buf_push_header(datagram, 1)[0] = ax25_pid::ip;
  PacketQueue frames = ax25_segment(std::move(datagram), link->paclen);
  if (frames.empty()) return -1;
  for (Packet& frame : frames) link->txq.push_back(std::move(frame));
  ax25_output_kick(*link);
  return 0;
}

int send_unnumbered(iface& via, const Callsign& station, Packet datagram) {
  return ax25_link_output(via, station, iface_callsign(via), ax25_pid::ip, std::move(datagram));
}

}  // namespace

int ax25_send_datagram(iface& via, Packet datagram, uint32_t gateway, uint8_t tos) {
  if (gateway == via.broadcast) return send_unnumbered(via, qst_call, std::move(datagram));

  const auto address = arp_resolve_address(via, ArpHardware::ax25, gateway, datagram);
  if (!address) return 0;
  const Callsign station = callsign_of(*address);
  const auto send = wants_link(via, station, tos) ? send_over_link : send_unnumbered;
  return send(via, station, std::move(datagram));
}

}  // namespace zorv
