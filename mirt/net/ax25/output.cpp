// How frames leave the AX.25 layer: a link's frames, finished frames and UI frames along a route.

#include <algorithm>

#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/ax25/route.h"

namespace mirt {
namespace {

/// The hand-over to the driver, through the forward interface when there is one. An interface without
/// AX.25 settings is not an AX.25 one, and its frames are dropped.
int raw_send(iface& interface, Packet frame) {
  if (!interface.ax25) return -1;
  iface& out = interface.forward ? *interface.forward : interface;
  out.last_sent = clock_seconds();
  if (!out.raw_output) return -1;
  return out.raw_output(out, std::move(frame));
}

/// The station that a finished frame goes to next: the destination, or the first digipeater that has
/// not repeated it.
const uint8_t* next_hop(const ax25_path& path) {
  if (ax25_addr_is_last(path.source())) return path.dest();
  for (size_t i = 2; i < path.addresses(); ++i) {
    if (!path.repeated(i)) return path.address(i);
  }
  return path.dest();
}

}  // namespace

int ax25_frame_output(AXCB* link, const ax25_header& header, Packet data, iface* fallback) {
  iface* interface = link ? link->interface.get() : nullptr;
  if (!interface) {
    const ax25_route_entry* route = ax25_route_lookup(next_hop(header.path), false);
    if (route) interface = route->interface;
    if (!interface) interface = ax25_default_iface;
    if (!interface) interface = fallback;
  }
  if (!interface || ax25_dama_holds(*interface)) return 0;
  ax25_header_encode(header, data);
  return raw_send(*interface, std::move(data));
}

int ax25_send_ui_routed(iface& interface, Bytes destination, Bytes source, int pid, Packet data) {
  if (destination.size() < ax25_address_length || source.size() < ax25_address_length) return -1;
  if (ax25_dama_links(interface)) return -1;
  ax25_header header;
  header.type = Ax25Type::ui;
  header.pid = static_cast<uint8_t>(pid);
  ax25_path& path = header.path;
  Ax25Address station{};
  ax25_addr_copy(station.data(), destination.data());
  path.push(station.data());
  ax25_addr_copy(station.data(), source.data());
  path.push(station.data());
  iface* out = &interface;

  std::array<ax25_route_entry*, ax25_route_walk_limit> chain{};
  const size_t stations = ax25_route_chain(ax25_route_lookup(destination.data(), false), chain);
  // A walk cut short at its limit names a chain that needs more digipeaters than a frame can carry.
  const ax25_route_entry* beyond = stations == chain.size() ? chain[stations - 1]->via : nullptr;
  const bool too_long = beyond && std::find(chain.begin(), chain.end(), beyond) == chain.end();
  if (stations > 0 && !too_long) {
    // The station nearest to the node goes first, the one nearest the destination last; each keeps the
    // SSID byte that its entry stored, but for its C and end bits.
    for (size_t i = stations - 1; i >= 1; --i) {
      std::copy_n(chain[i]->call.begin(), ax25_address_length, station.begin());
      ax25_addr_set_high_bit(station.data(), false);
      path.push(station.data());
    }
    out = chain[stations - 1]->interface;
  }
  path.mark_end();
  if (!out) return -1;
  ax25_header_encode(header, data);
  return raw_send(*out, std::move(data));
}

}  // namespace mirt
