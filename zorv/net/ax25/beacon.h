#pragma once

#include "zorv/kernel/iface/iface.h"

/// Identification beacons: UI frames to "ID" with each interface's beacon text.
namespace zorv {

/// Sends a round of beacons whenever it runs out, and starts again. It is off until the operator sets it.
extern timer_record ax25_beacon_timer;

/// The interface must be AX.25. May yield.
void ax25_send_beacon(iface& port);

}  // namespace zorv
