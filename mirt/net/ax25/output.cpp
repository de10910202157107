// How frames leave the AX.25 layer: a link's frames, finished frames, UI frames along a route, and
// segmentation.

#include <algorithm>

#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/ax25/route.h"
#include "mirt/release.h"

namespace mirt {
namespace {

constexpr size_t most_segments = 128;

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
  if ((path.address(1)[6] & ax25_ssid::end_bit) != 0) return path.address(0);
  for (size_t i = 2; i < path.addresses(); ++i) {
    if ((path.address(i)[6] & ax25_ssid::c_bit) == 0) return path.address(i);
  }
  return path.address(0);
}

}  // namespace

int ax25_frame_output(AXCB* link, Packet frame, iface* fallback) {
  iface* interface = link ? link->interface.get() : nullptr;
  if (!interface) {
    const std::optional<ax25_frame_header> header = ax25_decode(frame);
    if (header) {
      const ax25_route_entry* route = ax25_route_lookup(next_hop(header->path), false);
      if (route) interface = route->interface;
    }
    if (!interface) interface = ax25_default_iface;
    if (!interface) interface = fallback;
  }
  if (!interface) return 0;
  if constexpr (!release::mirt4) {
    const ax25_params* params = ax25_params_of(interface);
    if (params && params->dama_links != 0 && params->dama_inhibit != 0) return 0;
  }
  return raw_send(*interface, std::move(frame));
}

int ax25_send_ui_routed(iface& interface, Bytes destination, Bytes source, int pid, Packet data) {
  if (destination.size() < ax25_address_length || source.size() < ax25_address_length) return -1;
  if constexpr (!release::mirt4) {
    const ax25_params* params = ax25_params_of(&interface);
    if (params && params->dama_links != 0) return -1;
  }
  ax25_path path;
  ax25_addr_copy(path.address(0), destination.data());
  ax25_addr_copy(path.address(1), source.data());
  path.length = 2 * ax25_address_length;
  iface* out = &interface;

  std::array<ax25_route_entry*, ax25_route_walk_limit> chain{};
  const size_t stations = ax25_route_chain(ax25_route_lookup(destination.data(), false), chain);
  // A walk cut short at its limit names a chain that needs more digipeaters than a frame can carry.
  const ax25_route_entry* beyond = stations == chain.size() ? chain[stations - 1]->via : nullptr;
  const bool too_long = beyond && std::find(chain.begin(), chain.end(), beyond) == chain.end();
  if (stations > 0 && !too_long) {
    // The station nearest to the node goes first, the one nearest the destination last.
    for (size_t i = 1; i < stations; ++i) {
      uint8_t* digipeater = path.address(2 + stations - 1 - i);
      std::copy_n(chain[i]->call.begin(), ax25_address_length, digipeater);
      digipeater[6] = static_cast<uint8_t>(digipeater[6] & ~(ax25_ssid::c_bit | ax25_ssid::end_bit));
    }
    path.length = (stations + 1) * ax25_address_length;
    out = chain[stations - 1]->interface;
  }
  path.bytes[path.length - 1] |= ax25_ssid::end_bit;

  MutableBytes header = buf_push_header(data, path.length + 2);
  std::copy_n(path.bytes.begin(), path.length, header.begin());
  header[path.length] = ax25_ctl::ui;
  header[path.length + 1] = static_cast<uint8_t>(pid);
  if (!out) return -1;
  return raw_send(*out, std::move(data));
}

std::optional<PacketQueue> ax25_segment(Packet packet, size_t paclen) {
  PacketQueue result;
  const size_t length = packet.length();
  if (length <= paclen + 1) {
    result.push_back(std::move(packet));
    return result;
  }
  if (paclen < 3) return std::nullopt;
  const size_t size = paclen - 2;
  const size_t count = (length - 1) / size + 1;
  if (count > most_segments) return std::nullopt;
  for (size_t n = 0; n < count; ++n) {
    const size_t offset = n * size;
    const size_t piece = std::min(size, length - offset);
    Packet segment = buf_dup_range(packet, offset, piece);
    if (!segment || segment.length() != piece) return std::nullopt;
    MutableBytes header = buf_push_header(segment, 2);
    header[0] = ax25_pid::segment;
    header[1] = static_cast<uint8_t>((count - 1 - n) | (n == 0 ? 0x80 : 0));
    result.push_back(std::move(segment));
  }
  return result;
}

}  // namespace mirt
