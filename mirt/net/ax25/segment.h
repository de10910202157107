#pragma once

#include <cstddef>
#include <optional>

#include "mirt/kernel/core/packet.h"

/// Packets too long for one I frame. Here a packet starts with its protocol identifier.
namespace mirt {

struct AXCB;
struct iface;

/// The packet as it is, or its segments; nothing when it cannot be cut at that paclen.
std::optional<PacketQueue> ax25_segment(Packet packet, size_t paclen);

/// A frame with its identifier, taken for the node itself: IP, ARP, or a segment of either. May yield.
void ax25_consume_locally(AXCB& link, iface& interface, Packet frame);

}  // namespace mirt
