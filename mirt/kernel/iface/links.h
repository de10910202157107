#pragma once

#include "mirt/kernel/iface/dispatch.h"
#include "mirt/kernel/iface/iface.h"

/// All that the interface layer asks of the protocols above it. The answers are in mirt/links.cpp.
namespace mirt {

/// The encapsulations in their order, which decides abbreviations; ended by a row with a null name.
extern const iface_type* const iface_types;

/// The input routines by class. It owns the packet, and frees one of a class that it does not know.
/// May yield.
void link_input(const received_packet_header& header, Packet packet);

}  // namespace mirt
