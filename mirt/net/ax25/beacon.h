#pragma once

#include <string>

#include "mirt/kernel/core/timer.h"

/// Identification beacons: UI frames to "ID" with the beacon text.
namespace mirt {

struct iface;

/// The beacon: its text, with its "\r", and the timer of its round.
extern std::string ax25_beacon_text;
extern timer_record ax25_beacon_timer;

/// Sends the beacon on the interface; nothing without a text, or on an interface that is not AX.25.
void ax25_send_beacon(iface& interface);

/// A round of beacons on every AX.25 interface; the timer starts again.
void ax25_beacon_timer_fired();

}  // namespace mirt
