/*
 * Puts AX.25 frames and TNC parameters behind a type byte and sends them on the SLIP line that the
 * ports share. What goes out passes through `send_on_line`, which hands it to the interface that
 * owns the line. What comes in reaches `kiss_input`, which picks the port's interface by the upper
 * half of the type byte.
 */
#include "zorv/net/serial/kiss.h"

#include "zorv/net/ax25/ax25.h"
#include "zorv/net/serial/asy.h"
#include "zorv/net/serial/slip.h"

namespace zorv {
namespace {

/// The line counts every frame on port 0's interface; the other ports count their own as well.
void send_on_line(iface& via, DriverParam command, Packet body) {
  // Port 2 with command 1 gives 0x21.
  buf_push_header(body, 1)[0] = kiss_type(via.port, command);
  if (via.port != 0) iface_count_sent(via);
  slip_raw_send(*slip_device_of(via)->iface, std::move(body));
}

// One byte goes out, so the value must lie in 0 to 255. Returns -1 when there is no buffer.
int32_t send_parameter(iface& via, DriverParam command, int32_t value) {
  Packet body = buf_alloc(1, 1);
  if (!body) return -1;
  body.room()[0] = static_cast<uint8_t>(value);
  body.commit(1);
  send_on_line(via, command, std::move(body));
  return value;
}

/// A KISS packet driver has no line, and port 0 only.
iface* iface_of_port(iface& from, int port) {
  // Null for a port without an interface; `kiss_input` then drops the frame.
  if (const slip_device* line = slip_device_of(from)) return line->ports[port];
  return port == 0 ? &from : nullptr;
}

}  // namespace

int kiss_send_frame(iface& via, Packet frame) {
  send_on_line(via, DriverParam::data, std::move(frame));
  return 0;
}

int32_t kiss_port_control(iface& self, DriverParam parameter, std::optional<int32_t> value) {
  switch (parameter) {
    case DriverParam::tx_delay:
    case DriverParam::persist:
    case DriverParam::slot_time:
    case DriverParam::tx_tail:
    case DriverParam::full_duplex:
    case DriverParam::hardware: return value ? send_parameter(self, parameter, *value) : -1;
    case DriverParam::kiss_return2:
    // The return commands need no value, so 0 fills the byte.
    case DriverParam::kiss_return: return send_parameter(self, parameter, value.value_or(0));
    case DriverParam::dtr:
    case DriverParam::rts:
    case DriverParam::speed:
    case DriverParam::down:
    case DriverParam::up: return asy_port_control(self, parameter, value);
    default: return -1;
  }
}

void kiss_input(iface& from, Packet frame) {
  const auto type = static_cast<uint8_t>(buf_pull_byte(frame));
  if (kiss_command_of(type) != DriverParam::data) return;
  if (iface* port = iface_of_port(from, kiss_port_of(type))) ax25_input(*port, std::move(frame));
}

}  // namespace zorv
