#pragma once

#include "mirt/kernel/command/command.h"
#include "mirt/kernel/core/packet.h"

/// KISS ports: the type byte in front of each frame of a KISS line, whose high nibble names one of the
/// TNC's 16 radio ports and whose low nibble the command.
namespace mirt {

struct iface;

/// The raw output of a KISS interface: the frame, as data for its port.
int kiss_send_frame(iface& via, Packet frame);

/// The `param` routine of a KISS interface: the words are the bytes of a parameter frame, in decimal.
int kiss_port_control(iface& via, Args words);

/// Input of class KISS, from the line's own interface: a data frame goes to its port's AX.25 input.
void kiss_input(iface& line, Packet frame);

/// The stop routine of a KISS port: frees its slot on the line.
int kiss_stop(iface& port);

}  // namespace mirt
