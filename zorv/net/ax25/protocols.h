#pragma once

#include "zorv/net/ax25/ax25.h"

namespace zorv {

/// Hands a packet, from its PID on, to the protocol that the PID names; drops it when there is none.
/// `link` is null for a UI frame. May yield, and may free the link.
void ax25_pid_dispatch(iface& from, AXCB* link, Packet packet, bool broadcast);

}  // namespace zorv
