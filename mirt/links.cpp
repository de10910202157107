// The program's link classes and encapsulations: what the network process and the interfaces call in
// the protocols. mirt4 has SLIP serial lines, and so an encapsulation for them, which makes "s" select it.

#include "mirt/kernel/iface/links.h"

#include "mirt/kernel/iface/iface.h"
#include "mirt/net/ax25/address.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/ethernet/ethernet.h"
#include "mirt/net/ip/ip.h"
#include "mirt/net/kiss/framing.h"
#include "mirt/net/kiss/kiss.h"
#include "mirt/release.h"

namespace mirt {
namespace {

// The send and output routines are the link layers', which fill them in as they come.
constexpr iface_type none{.name = "None"};
constexpr iface_type ax25{.name = "AX25",
                          .send = ax25_send_datagram,
                          .output = ax25_send_ui_routed,
                          .format_address = ax25_addr_to_text,
                          .parse_address = ax25_text_to_addr,
                          .link_class = LinkClass::ax25,
                          .address_length = ax25_address_length};
constexpr iface_type slip{.name = "SLIP", .send = slip_send_ip};
constexpr iface_type ethernet{.name = "Ethernet",
                              .send = ether_send,
                              .output = ether_output,
                              .format_address = ether_format_addr,
                              .link_class = LinkClass::ethernet,
                              .address_length = ether_address_length};
constexpr iface_type end{.name = nullptr};

constexpr iface_type mirt_types[] = {none, ax25, ethernet, end};
constexpr iface_type mirt4_types[] = {none, ax25, slip, ethernet, end};

}  // namespace

const iface_type* const iface_types = release::mirt4 ? mirt4_types : mirt_types;

void link_input(const received_packet_header& header, Packet packet) {
  switch (header.link_class) {
    // Bare IP: the node's own datagrams, and serial lines. A host route back to the sender is learned.
    case LinkClass::ip:
    case LinkClass::serial_ip:
    case LinkClass::ip_too: handle_ip_datagram(header.from, header.from, std::move(packet), false); break;
    case LinkClass::ax25:
      if (header.from) ax25_input(*header.from, std::move(packet));
      break;
    case LinkClass::kiss:
      if (header.from) kiss_input(*header.from, std::move(packet));
      break;
    case LinkClass::ethernet:
      if (header.from) ether_input(*header.from, std::move(packet));
      break;
    default:
      // A packet of a class that no protocol takes in is freed here.
      break;
  }
}

}  // namespace mirt
