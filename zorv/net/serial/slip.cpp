/*
 * Runs up to five serial lines that carry SLIP or KISS frames. `slip_device_start` ties an
 * interface to a slot and starts a process that decodes the line's bytes and queues whole frames
 * for dispatch. Outgoing datagrams pass through `slip_send_ip`, which may compress their headers,
 * to the interface's `raw_output`; `slip_raw_send` does the framing. The slots are shared by both
 * directions and found through `xdev`.
 */
#include "zorv/net/serial/slip.h"

#include "zorv/features.h"
#include "zorv/kernel/iface/dispatch.h"
#include "zorv/kernel/text/text.h"
#include "zorv/kernel/trace/trace.h"
#include "zorv/net/serial/asy.h"
#include "zorv/net/vj/vj.h"

namespace zorv {
namespace {

constexpr int receive_stack_words = 256;

std::array<slip_device, 5> slip_devices;

/// The process ends with the interface, so that cannot go away under it.
void slip_receive(slip_device& device) {
  iface& owner = *device.iface;
  for (int c; (c = asy_read_char(owner.dev)) != -1;) {
    Packet frame = slip_byte_decode(device.decoder, static_cast<uint8_t>(c));
    // Empty in the middle of a frame, and also between two frame ends in a row.
    if (!frame) continue;
    trace_raw_dump(owner, TraceDirection::received, frame);
    if constexpr (features::header_compression) {
      if (device.vj && !vj_slip_decode(*device.vj, frame)) {
        ++device.decoder.errors;
        continue;
      }
    }
    enqueue_received(&owner, device.link_class, std::move(frame));
  }
}

}  // namespace

std::optional<int> slip_free_slot() {
  for (size_t slot = 0; slot < slip_devices.size(); ++slot) {
    if (!slip_devices[slot].iface) return static_cast<int>(slot);
  }
  return std::nullopt;
}

// The slot must come from `slip_free_slot`. Its fields are set before the process is created,
// since `slip_receive` reads them.
slip_device& slip_device_start(int slot, iface& owner, LinkClass link_class) {
  slip_device& device = slip_devices[slot];
  device.iface = &owner;
  device.link_class = link_class;
  owner.xdev = slot;
  owner.show = slip_show_status;
  owner.rxproc = proc_create(owner.name + " rx", receive_stack_words, [&device] { slip_receive(device); });
  return device;
}

slip_device* slip_device_of(const iface& member) {
  // The cast turns a negative `xdev` into a huge number, so one test covers both ends of the
  // range.
  if (static_cast<size_t>(member.xdev) >= slip_devices.size()) return nullptr;
  slip_device& device = slip_devices[member.xdev];
  // Other drivers number their devices in `xdev` too, so only a pointer back to the interface
  // proves that it belongs here.
  return device.iface == &member || device.ports[member.port] == &member ? &device : nullptr;
}

int slip_send_ip(iface& via, Packet datagram, uint32_t, uint8_t) {
  if constexpr (features::header_compression) {
    if (slip_device* device = slip_device_of(via); device && device->vj)
      vj_slip_encode(*device->vj, datagram);
  }
  return via.raw_output ? via.raw_output(via, std::move(datagram)) : -1;
}

// Uses `xdev` as it stands, so a KISS port must pass the line's owner, as `send_on_line` does. The
// frame is counted before it is encoded, and so even when memory runs out.
int slip_raw_send(iface& via, Packet frame) {
  trace_dump_packet(&via, TraceDirection::sent, slip_devices[via.xdev].link_class, frame);
  iface_count_sent(via);

  Packet encoded = slip_frame_encode(std::move(frame));
  if (!encoded) return -1;
  trace_raw_dump(via, TraceDirection::sent, encoded);
  return asy_queue_send(via.dev, std::move(encoded));
}

std::string slip_show_status(const iface& self) {
  std::string received = strprintf("  IN:\t%u pkts\n", self.frames_received);
  std::string sent = strprintf("  OUT:\t%u pkts\n", self.frames_sent);
  if constexpr (features::header_compression) {
    if (const auto& vj = slip_devices[self.xdev].vj) {
      received += vj_receive_statistics(*vj);
      sent += vj_send_statistics(*vj);
    }
  }
  return received + sent;
}

}  // namespace zorv
