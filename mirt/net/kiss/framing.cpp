/*
 * Puts packets into SLIP frames for a serial line and collects frames from the bytes that come
 * back. A line in use has a slot in slip_devices with its driver routines, its KISS ports and the
 * frame being received. On the way out slip_raw_send finds the slot, encodes the packet and passes
 * it to the driver. On the way in slip_receive reads bytes, slip_byte_decode gathers them in the
 * slot, and a finished frame is queued under the line's own interface.
 */
#include "mirt/net/kiss/framing.h"

#include <utility>

#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/iface/dispatch.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/trace/trace.h"

namespace mirt {

std::array<slip_device, slip_device_count> slip_devices;

namespace {

constexpr size_t receive_buffer_size = 100;
constexpr size_t longest_frame = 65535;

// Appends one byte, taking a new buffer whenever the length is a multiple of 100: byte 1 starts
// the frame, byte 101 a second buffer. False at 65535 bytes or when memory is short, with the
// frame left as it was.
bool store(Packet& frame, uint8_t byte) {
  if (frame.length() >= longest_frame) return false;
  if (frame.length() % receive_buffer_size == 0) {
    Packet more = buf_alloc(receive_buffer_size);
    if (!more) return false;
    more.room()[0] = byte;
    more.commit(1);
    if (frame) {
      buf_append(frame, std::move(more));
    } else {
      frame = std::move(more);
    }
    return true;
  }
  frame.room()[0] = byte;
  frame.commit(1);
  return true;
}

}  // namespace

slip_device* slip_device_of(const iface& member) {
  if (member.framing_slot >= slip_devices.size()) return nullptr;
  slip_device& device = slip_devices[member.framing_slot];
  if (!device.interface || member.kiss_port >= kiss_port_count) return nullptr;
  // The pointer must match too, as another interface may hold the same slot and port numbers.
  return device.kiss_port_slots[member.kiss_port] == &member ? &device : nullptr;
}

void slip_device_release(const iface& line) {
  for (slip_device& device : slip_devices) {
    if (device.interface != &line) continue;
    // The ports of a KISS line go with it: nothing would carry their frames.
    for (size_t port = 1; port < std::size(device.kiss_port_slots); ++port) {
      if (iface* member = device.kiss_port_slots[port]) iface_detach(*member);
    }
    // Cleared last, since slip_device_of needs `interface` while the ports are detached.
    device = {};
  }
}

Packet slip_frame_encode(Packet packet) {
  // Room for the worst case, every byte escaped, between the two frame ends.
  Packet encoded = buf_alloc(2 * packet.length() + 2);
  if (!encoded) return {};
  const MutableBytes room = encoded.room();
  size_t written = 0;
  const auto put = [&](uint8_t byte) { room[written++] = byte; };
  const auto put_escaped = [&](uint8_t transposed) {
    put(fesc);
    put(transposed);
  };

  // The bytes 01 C0 go out as C0 01 DB DC C0, five of the six reserved.
  put(fend);
  for (const Bytes piece : packet) {
    for (const uint8_t byte : piece) {
      if (byte == fend) {
        put_escaped(tfend);
      } else if (byte == fesc) {
        put_escaped(tfesc);
      } else {
        put(byte);
      }
    }
  }
  put(fend);
  encoded.commit(written);
  return encoded;
}

int slip_send_ip(Packet datagram, iface& via, uint32_t, int, int, int, int) {
  return via.raw_output ? via.raw_output(via, std::move(datagram)) : -1;
}

int slip_raw_send(iface& via, Packet packet) {
  slip_device* const device = slip_device_of(via);
  if (!device) return -1;
  iface& line = *device->interface;
  if (device->send_unframed) return device->send_unframed(line, std::move(packet));
  if (!device->send) return -1;
  trace_dump_packet(&line, trace_direction::sent, device->receive_class, packet);
  Packet encoded = slip_frame_encode(std::move(packet));
  if (!encoded) return -1;
  return device->send(line.device, std::move(encoded));
}

Packet slip_byte_decode(int slot, uint8_t byte) {
  slip_device& device = slip_devices[slot];
  if (byte == fend) {
    const bool dropped = std::exchange(device.discarding, false);
    Packet frame = std::exchange(device.frame, {});
    return dropped ? Packet() : std::move(frame);
  }
  if (byte == fesc) {
    device.escaped = true;
    return {};
  }
  if (std::exchange(device.escaped, false)) {
    if (byte == tfend) {
      byte = fend;
    } else if (byte == tfesc) {
      byte = fesc;
    } else {
      // The byte after a bad escape is counted and then stored as it came.
      ++device.bad_escapes;
    }
  }
  if (!device.discarding && !store(device.frame, byte)) {
    // The rest of the frame is skipped up to its FEND, so no frame with a gap is delivered.
    device.frame = {};
    device.discarding = true;
  }
  return {};
}

void slip_receive(int slot) {
  slip_device& device = slip_devices[slot];
  for (;;) {
    const int c = device.read(device.interface->device);
    if (c < 0) continue;
    Packet frame = slip_byte_decode(slot, static_cast<uint8_t>(c));
    if (frame) enqueue_received(device.interface, device.receive_class, std::move(frame));
  }
}

}  // namespace mirt
