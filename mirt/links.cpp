// The program's link classes: what the network process calls in the protocols.

#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/iface/received.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/ethernet/ethernet.h"
#include "mirt/net/ip/ip.h"
#include "mirt/net/kiss/framing.h"
#include "mirt/net/kiss/kiss.h"

namespace mirt {

void link_input(const received_packet_header& header, Packet packet) {
  switch (header.link_class) {
    // Bare IP: the node's own datagrams, and serial lines. A host route back to the sender is learned.
    case link_class::ip:
    case link_class::serial_ip:
    case link_class::ip_too: handle_ip_datagram(header.from, header.from, std::move(packet), false); break;
    case link_class::ax25:
      if (header.from) ax25_input(*header.from, std::move(packet));
      break;
    case link_class::kiss:
      if (header.from) kiss_input(*header.from, std::move(packet));
      break;
    case link_class::ethernet:
      if (header.from) ether_input(*header.from, std::move(packet));
      break;
    default:
      // A packet of a class that no protocol takes in is freed here.
      break;
  }
}

}  // namespace mirt
