// The program's link classes and encapsulations: what the interface layer calls in the protocols.

#include "zorv/kernel/iface/links.h"

#include "zorv/features.h"
#include "zorv/kernel/trace/trace.h"
#include "zorv/net/ax25/ax25.h"
#include "zorv/net/ax25/settings.h"
#include "zorv/net/ethernet/ethernet.h"
#include "zorv/net/ip/ip.h"
#include "zorv/net/ppp/ppp.h"
#include "zorv/net/serial/kiss.h"
#include "zorv/net/serial/slip.h"
#include "zorv/net/tcp/parameters.h"

namespace zorv {
namespace {

constexpr iface_type encapsulations[] = {
    {"None"},
    {"AX25", ax25_send_datagram, ax25_link_output, ax25_format_addr, ax25_parse_addr, LinkClass::ax25,
     callsign_length},
    {"SLIP", slip_send_ip},
    {"Ethernet", ether_send, ether_output, ether_format_addr, nullptr, LinkClass::ethernet,
     ether_address_length},
    {"PPP", features::ppp ? ppp_send_ip : nullptr, features::ppp ? ppp_send_protocol : nullptr, nullptr,
     nullptr, LinkClass::ppp},
};

}  // namespace

std::span<const iface_type> iface_types() {
  return std::span(encapsulations).first(std::size(encapsulations) - (features::ppp ? 0 : 1));
}

void link_input(iface* from, LinkClass link_class, Packet packet) {
  trace_dump_packet(from, TraceDirection::received, link_class, packet);
  if (link_class == LinkClass::none || link_class == LinkClass::slip || link_class == LinkClass::slfp) {
    handle_ip_datagram(from, std::move(packet), false);
    return;
  }
  if constexpr (features::ppp) {
    if (link_class == LinkClass::ppp) return ppp_proc(from, std::move(packet));
  }
  if (!from) return;
  switch (link_class) {
    case LinkClass::ethernet: return ether_input(*from, std::move(packet));
    case LinkClass::ax25: return ax25_input(*from, std::move(packet));
    case LinkClass::kiss: return kiss_input(*from, std::move(packet));
    default: return;
  }
}

void link_load_defaults(iface& target) {
  load_default_tcp_parameters(target);
  if (target.link_type == LinkClass::ax25) ax25_params_default(target);
}

void link_forget(iface& leaving) {
  ax25_forget_iface(leaving);
  ip_forget_iface(leaving);
}

}  // namespace zorv
