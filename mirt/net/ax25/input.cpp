// Every received AX.25 frame: the ignore list, digipeating, links, and UI frames for IP.

#include <algorithm>

#include "mirt/kernel/iface/iface.h"
#include "mirt/net/arp/arp.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/ax25/heard.h"
#include "mirt/net/ax25/route.h"
#include "mirt/net/ip/ip.h"

namespace mirt {

void ax25_learn_arp(const Packet& datagram, const uint8_t* call, uint16_t mode) {
  const std::optional<ip_header> ip = peek_ip_header(datagram);
  if (!ip) return;
  Ax25Address hardware{};
  ax25_addr_copy(hardware.data(), call);
  add_arp_entry(ip->source, arp_hardware::ax25, hardware, false, mode);
  // Learned from what the station sends, it stays as long as the node runs.
  if (arp_entry* entry = find_arp_entry(arp_hardware::ax25, ip->source)) {
    timer_stop(entry->timer);
    timer_set_ms(entry->timer, 0);
  }
}

namespace {

/// The node is the frame's next digipeater: the frame goes on with its has-been-repeated bit set, as
/// plain digipeating or through a relayed pair, as the interface's `digipeat` setting says.
void digipeat(iface& interface, ax25_header& header, size_t at, Packet data) {
  header.path.set_repeated(at);
  switch (ax25_params_of(&interface)->digipeat) {
    case Ax25Digipeat::plain: ax25_frame_output(nullptr, header, std::move(data), &interface); return;
    case Ax25Digipeat::relay: ax25_lapb_input(interface, header, std::move(data), false); return;
    default: return;
  }
}

/// A text frame to an attended node is answered with DM, which on a DAMA channel the master allows.
void answer_attended(iface& interface, const ax25_header& header) {
  AXCB reply;
  ax25_cb_set_path(reply, &interface, header.path, true, false);
  const Weak<iface> port = &interface;  // the trace of the send may wait, and the interface go
  ax25_dama_lift(interface);
  ax25_send_control(reply, Ax25Type::dm, ax25_flags::response_final);
  if (port) ax25_dama_rehold(*port);
}

/// A UI frame to the node, or to all: IP and ARP.
void ui_input(iface& interface, const ax25_header& header, Packet data) {
  const uint8_t* dest = header.path.dest();
  const bool broadcast = ax25_is_broadcast(dest);
  if (!broadcast && !ax25_addr_equal(dest, ax25_iface_call(interface))) return;
  if (!header.pid || data.empty()) return;
  if (!broadcast) {
    if (*header.pid == ax25_pid::text && ax25_attended) return answer_attended(interface, header);
    // Builds the reply path, which learns the sender's route.
    AXCB reply;
    ax25_cb_set_path(reply, &interface, header.path, true, false);
  }
  switch (*header.pid) {
    case ax25_pid::ip: {
      const Weak<iface> port = &interface;  // ARP may yield, and the interface may be detached then
      ax25_learn_arp(data, header.path.source(), arp_mode::datagram);
      // A host route back to the sender is learned, as on a serial line.
      if (port) handle_ip_datagram(&interface, &interface, std::move(data), broadcast);
      return;
    }
    case ax25_pid::arp: handle_arp_packet(interface, std::move(data)); return;
    default: return;
  }
}

}  // namespace

void ax25_input(iface& interface, Packet frame) {
  if (!frame || frame.empty()) return;
  std::optional<ax25_header> decoded = ax25_header_decode(frame);
  if (!decoded) return;
  ax25_header& header = *decoded;
  const ax25_path& path = header.path;
  if (ax25_ignore_lookup(path.source(), false)) return;
  if (!ax25_params_of(&interface)) return;
  const uint8_t* own = ax25_iface_call(interface);
  // The station heard is the one that sent this frame on the air: the source, or the last digipeater
  // that repeated it. A frame that ends at its control byte carries no identifier.
  const uint8_t pid_heard = ax25_byte_after_control(header, frame).value_or(0);
  size_t heard = 1;
  for (size_t i = 2; i < path.addresses(); ++i) {
    if (path.repeated(i)) {
      heard = i;
      continue;
    }
    ax25_heard_update(interface, path.address(heard), pid_heard);
    if (ax25_addr_equal(path.address(i), own)) digipeat(interface, header, i, std::move(frame));
    return;
  }
  ax25_heard_update(interface, path.address(heard), pid_heard);

  if (header.type == Ax25Type::ui) return ui_input(interface, header, std::move(frame));
  if (ax25_addr_equal(path.dest(), own) || ax25_cb_lookup(path.source(), path.dest()))
    ax25_lapb_input(interface, std::move(header), std::move(frame), true);
}

}  // namespace mirt
