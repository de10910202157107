#pragma once

#include "zorv/kernel/iface/iface.h"

/// KISS: AX.25 frames to and from a TNC, each behind a type byte, in SLIP framing. One line serves up to
/// sixteen of the TNC's ports, each with an interface of its own.
namespace zorv {

constexpr int kiss_port_count = 16;

/// The type byte holds the port and a command, which is a `DriverParam`. Return is FF on every port.
constexpr uint8_t kiss_type(int port, DriverParam command) {
  return static_cast<uint8_t>(port << 4 | static_cast<int>(command));
}
constexpr int kiss_port_of(uint8_t type) { return type >> 4; }
constexpr DriverParam kiss_command_of(uint8_t type) { return static_cast<DriverParam>(type & 0x0f); }

/// The `raw_output` and the `ioctl` of every KISS interface. Neither waits.
int kiss_send_frame(iface& via, Packet frame);
int32_t kiss_port_control(iface& self, DriverParam parameter, std::optional<int32_t> value);

/// Hands a data frame to AX.25 on its port's interface. `from` is the interface of port 0. May yield.
void kiss_input(iface& from, Packet frame);

}  // namespace zorv
