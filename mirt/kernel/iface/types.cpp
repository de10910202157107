// The encapsulations that an interface can take on. mirt4 has SLIP serial lines, and so a row for them,
// which makes "s" select it.

#include "mirt/kernel/iface/iface.h"
#include "mirt/net/ax25/address.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/ethernet/ethernet.h"
#include "mirt/net/kiss/framing.h"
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
                          .link_class = 9,
                          .address_length = ax25_address_length};
constexpr iface_type slip{.name = "SLIP", .send = slip_send_ip};
constexpr iface_type ethernet{.name = "Ethernet",
                              .send = ether_send,
                              .output = ether_output,
                              .format_address = ether_format_addr,
                              .link_class = 1,
                              .address_length = ether_address_length};
constexpr iface_type end{.name = nullptr};

constexpr iface_type mirt_types[] = {none, ax25, ethernet, end};
constexpr iface_type mirt4_types[] = {none, ax25, slip, ethernet, end};

}  // namespace

const iface_type* const iface_types = release::mirt4 ? mirt4_types : mirt_types;

}  // namespace mirt
