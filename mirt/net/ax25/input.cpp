// Every received AX.25 frame: the ignore list, digipeating, links, and UI frames for IP.

#include <algorithm>

#include "mirt/kernel/iface/iface.h"
#include "mirt/net/arp/arp.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/ax25/heard.h"
#include "mirt/net/ax25/route.h"
#include "mirt/net/ip/ip.h"
#include "mirt/release.h"

namespace mirt {

void ax25_learn_arp(const Packet& datagram, const uint8_t* call, uint16_t mode) {
  std::array<uint8_t, 4> address{};
  if (buf_peek(datagram, address, 12) != address.size()) return;
  const uint32_t ip =
      static_cast<uint32_t>(address[0]) << 24 | address[1] << 16 | address[2] << 8 | address[3];
  Ax25Address hardware{};
  ax25_addr_copy(hardware.data(), call);
  add_arp_entry(ip, arp_hardware::ax25, hardware, false, mode);
  // Learned from what the station sends, it stays as long as the node runs.
  if (arp_entry* entry = find_arp_entry(arp_hardware::ax25, ip)) {
    timer_stop(entry->timer);
    timer_set_ms(entry->timer, 0);
  }
}

void ax25_input(iface& interface, Packet frame) {
  if (!frame || frame.empty()) return;
  const std::optional<ax25_frame_header> decoded = ax25_decode(frame);
  if (!decoded) return;
  const ax25_frame_header& header = *decoded;
  if (ax25_ignore_lookup(header.path.address(1), false)) return;
  const ax25_params* params = ax25_params_of(&interface);
  if (!params) return;
  const uint8_t* own = ax25_iface_call(interface);
  // The station heard is the one that sent this frame on the air: the source, or the last digipeater
  // that repeated it. A frame that ends at its control byte carries no identifier.
  const auto pid_heard = static_cast<uint8_t>(header.pid < 0 ? 0 : header.pid);
  size_t heard = 1;

  for (size_t i = 2; i < header.path.addresses(); ++i) {
    if ((header.path.address(i)[6] & ax25_ssid::c_bit) != 0) {
      heard = i;
      continue;
    }
    ax25_heard_update(interface, header.path.address(heard), pid_heard);
    if (!ax25_addr_equal(header.path.address(i), own)) return;
    // The node is the next digipeater: the frame goes on with its has-been-repeated bit set.
    std::vector<uint8_t> bytes = buf_to_data(frame);
    bytes[i * ax25_address_length + 6] |= ax25_ssid::c_bit;
    frame = buf_from_data(bytes);
    if (params->digipeat == 1) ax25_frame_output(nullptr, std::move(frame), &interface);
    if (params->digipeat == 2) ax25_lapb_input(interface, std::move(frame), false);
    return;
  }

  ax25_heard_update(interface, header.path.address(heard), pid_heard);

  const uint8_t* dest = header.path.address(0);
  const uint8_t* source = header.path.address(1);
  if (ax25_frame_type(header.control) != ax25_ctl::ui) {
    if (ax25_addr_equal(dest, own) || ax25_cb_lookup(source, dest))
      ax25_lapb_input(interface, std::move(frame), true);
    return;
  }
  const bool broadcast = ax25_is_broadcast(dest);
  if (!broadcast && !ax25_addr_equal(dest, own)) return;
  buf_discard(frame, header.path.length + 1);
  const int pid = buf_pull_byte(frame);
  if (pid < 0 || frame.empty()) return;
  if (!broadcast) {
    AXCB reply;
    ax25_cb_set_path(reply, &interface, header.path, true, false);
    if (pid == ax25_pid::text && ax25_attended) {
      const Weak<iface> port = &interface;  // the trace of the send may wait, and the interface go
      if constexpr (!release::mirt4) interface.ax25->dama_inhibit = 0;
      ax25_send_control(reply, ax25_ctl::dm, ax25_flags::response_final);
      if constexpr (!release::mirt4) {
        if (port && port->ax25 && port->ax25->dama_links != 0) port->ax25->dama_inhibit = 1;
      }
      return;
    }
  }
  switch (pid) {
    case ax25_pid::ip: {
      const Weak<iface> port = &interface;  // ARP may yield, and the interface may be detached then
      if (frame.length() >= 20) ax25_learn_arp(frame, source, 0);
      // A host route back to the sender is learned, as on a serial line.
      if (port) handle_ip_datagram(&interface, &interface, std::move(frame), broadcast);
    }
      return;
    case ax25_pid::arp: handle_arp_packet(interface, std::move(frame)); return;
    default: return;
  }
}

}  // namespace mirt
