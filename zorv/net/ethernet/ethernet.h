#pragma once

#include "zorv/kernel/iface/iface.h"
#include "zorv/net/ethernet/ether_header.h"

/// The Ethernet encapsulation. All three may yield.
namespace zorv {

/// A datagram whose next hop ARP does not know yet waits there, and counts as sent.
int ether_send(iface& via, Packet datagram, uint32_t gateway, uint8_t tos);
int ether_output(iface& via, Bytes destination, Bytes source, uint16_t type, Packet packet);

/// Hands a frame for this station, or for all, to IP or ARP.
void ether_input(iface& from, Packet frame);

}  // namespace zorv
