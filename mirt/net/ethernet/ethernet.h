#pragma once

#include <cstdint>

#include "mirt/kernel/core/packet.h"
#include "mirt/net/ethernet/ether_header.h"

/// Ethernet II framing: IP and ARP in frames with a type field.
namespace mirt {

struct iface;

/// The send routine of the "Ethernet" type: the next hop through ARP. 0, or -1.
int ether_send(Packet datagram, iface& via, uint32_t gateway, int precedence, int delay, int throughput,
               int reliability);

/// Its output routine: the header, then the interface's raw output.
int ether_output(iface& via, Bytes destination, Bytes source, int type, Packet packet);

/// What the network process hands over of link class 1. May yield.
void ether_input(iface& from, Packet frame);

}  // namespace mirt
