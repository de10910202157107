#include "zorv/net/ethernet/ethernet.h"

#include "zorv/net/ip/arp.h"
#include "zorv/net/ip/ip.h"

namespace zorv {

int ether_send(iface& via, Packet datagram, uint32_t gateway, uint8_t) {
  EtherAddress destination = ether_broadcast;
  if (gateway != via.broadcast) {
    const auto known = arp_resolve_address(via, ArpHardware::ethernet, gateway, datagram);
    if (!known) return 0;
    destination = ether_address_of(*known);
  }
  return via.output(via, destination, via.hwaddr, ether_type::ip, std::move(datagram));
}

int ether_output(iface& via, Bytes destination, Bytes source, uint16_t type, Packet packet) {
  if (!via.raw_output) return -1;
  ether_header_encode({ether_address_of(destination), ether_address_of(source), type}, packet);
  return via.raw_output(via, std::move(packet));
}

void ether_input(iface& from, Packet frame) {
  const auto header = ether_header_decode(frame);
  if (!header) return;
  if (header->destination != ether_address_of(from.hwaddr) && header->destination != ether_broadcast) return;

  if (header->type == ether_type::ip) {
    handle_ip_datagram(&from, std::move(frame), ether_is_group(header->destination));
  } else if (header->type == ether_type::arp || header->type == ether_type::rarp) {
    handle_arp_packet(from, ArpHardware::ethernet, std::move(frame));
  }
}

}  // namespace zorv
