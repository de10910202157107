#pragma once

#include <span>

#include "zorv/kernel/iface/iface.h"

/// All that the interface layer asks of the protocols above it. The answers are in zorv/links.cpp.
namespace zorv {

std::span<const iface_type> iface_types();

/// Traces a received frame and hands it to the input routine of its class. May yield.
void link_input(iface* from, LinkClass link_class, Packet packet);

/// Gives the interface the default parameters of TCP and, if that is its link type, of AX.25.
void link_load_defaults(iface& target);

/// Makes every protocol forget an interface that is being detached. Runs under a `NoWait`.
void link_forget(iface& leaving);

}  // namespace zorv
