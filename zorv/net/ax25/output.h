#pragma once

#include "zorv/net/ax25/ax25.h"

namespace zorv {

/// Sends a frame by the destination's route. `body` is what follows the control byte, and an empty source
/// stands for the interface's callsign. Returns the driver's result. May yield.
int ax25_send_frame(iface& via, const Callsign& dest, const Callsign& source, CmdRsp cmdrsp, uint8_t control,
                    Packet body);

/// Addresses a frame that starts at its control byte, notes where it goes next, and hands it to the driver
/// of the interface, or of the one that it forwards to. May yield.
int ax25_transmit(iface& via, const ax25_header& header, Packet frame);

/// The station that is to hear the frame next.
inline const Callsign& next_station(const ax25_header& header) {
  return header.nextdigi < header.digis.size() ? header.digis[header.nextdigi] : header.dest;
}

}  // namespace zorv
