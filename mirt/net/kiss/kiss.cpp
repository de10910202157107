// KISS ports: the type byte of each frame, parameter frames, and the demultiplexing of what a line
// receives.

#include "mirt/net/kiss/kiss.h"

#include <cstdio>

#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/kiss/framing.h"

namespace mirt {
namespace {

// The type byte: the port in the high nibble, the command in the low one.
constexpr int port_shift = 4;
constexpr int command_bits = 0x0f;
constexpr int kiss_data = 0;
/// A parameter frame of this first byte goes to the TNC itself, whatever the port.
constexpr uint8_t kiss_return = 0xff;

uint8_t port_nibble(const iface& via) { return static_cast<uint8_t>(via.kiss_port << port_shift); }

/// The line counts every frame on its own interface; a further port counts its own as well.
void count_on_port(iface& via) {
  if (via.kiss_port == 0) return;
  ++via.frames_sent;
  via.last_sent = clock_seconds();
}

}  // namespace

int kiss_send_frame(iface& via, Packet frame) {
  if (!slip_device_of(via)) return -1;
  buf_push_header(frame, 1)[0] = port_nibble(via);
  count_on_port(via);
  return slip_raw_send(via, std::move(frame));
}

int kiss_port_control(iface& via, Args words) {
  if (words.empty()) {
    out_printf("Data field missing\n");
    return -1;
  }
  if (!slip_device_of(via)) return -1;
  Packet frame = buf_alloc(words.size());
  if (!frame) return -1;
  MutableBytes bytes = frame.room().first(words.size());
  for (size_t i = 0; i < words.size(); ++i) bytes[i] = static_cast<uint8_t>(string_to_long(words[i]));
  if (bytes[0] != kiss_return) bytes[0] = static_cast<uint8_t>(bytes[0] + port_nibble(via));
  frame.commit(words.size());
  count_on_port(via);
  return slip_raw_send(via, std::move(frame));
}

void kiss_input(iface& line, Packet frame) {
  const int type = buf_pull_byte(frame);
  if (type < 0 || (type & command_bits) != kiss_data) return;
  const slip_device* const device = slip_device_of(line);
  if (!device) return;
  if (iface* port = device->kiss_port_slots[type >> port_shift]) ax25_input(*port, std::move(frame));
}

int kiss_stop(iface& port) {
  if (slip_device* device = slip_device_of(port); device && port.kiss_port != 0) {
    device->kiss_port_slots[port.kiss_port] = nullptr;
  }
  return 0;
}

}  // namespace mirt
