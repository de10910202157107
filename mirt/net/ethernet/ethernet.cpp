#include "mirt/net/ethernet/ethernet.h"

#include <algorithm>

#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/net/arp/arp.h"
#include "mirt/net/ip/ip.h"

namespace mirt {
namespace {

EtherAddress address_of(Bytes bytes) {
  EtherAddress address{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), address.size()), address.begin());
  return address;
}

}  // namespace

int ether_send(Packet datagram, iface& via, uint32_t gateway, int, int, int, int) {
  // A known address is read where the table holds it: the header takes its copy before anything can
  // change the entry.
  std::vector<uint8_t> resolved;
  Bytes destination;
  if (const arp_entry* entry = find_arp_entry(arp_hardware::ethernet, gateway);
      entry && entry->state == arp_state::valid) {
    destination = entry->hardware_address;
  } else {
    resolved = arp_resolve_address(via, arp_hardware::ethernet, gateway, datagram);
    destination = resolved;
  }
  if (destination.empty()) return 0;
  // An interface that took this type on with another kind of address has none to send from.
  const Bytes own = iface_link_address(via);
  if (own.empty()) return -1;
  return ether_output(via, destination, own, ether_type::ip, std::move(datagram));
}

int ether_output(iface& via, Bytes destination, Bytes source, int type, Packet packet) {
  ether_header_encode({address_of(destination), address_of(source), static_cast<uint16_t>(type)}, packet);
  via.last_sent = clock_seconds();
  if (!via.raw_output) return -1;
  return via.raw_output(via, std::move(packet));
}

void ether_input(iface& from, Packet frame) {
  const auto header = ether_header_decode(frame);
  if (!header) return;
  const Bytes own = iface_link_address(from);
  if (header->destination != ether_broadcast && (own.empty() || header->destination != address_of(own)))
    return;
  switch (header->type) {
    case ether_type::ip:
      handle_ip_datagram(&from, nullptr, std::move(frame), (header->destination[0] & 1) != 0);
      break;
    case ether_type::arp:
    case ether_type::rarp: handle_arp_packet(from, std::move(frame)); break;
    default: break;
  }
}

}  // namespace mirt
