#include "mirt/net/ethernet/packet_driver.h"

#include <algorithm>
#include <array>

#include "mirt/kernel/iface/dispatch.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/kernel/trace/trace.h"
#include "mirt/net/ethernet/ether_header.h"
#include "mirt/net/kiss/framing.h"

namespace mirt {

std::array<packet_driver_slot, packet_driver_slots> packet_drivers;
unsigned packet_driver_error = 0;

namespace {

/// What each frame carries in front of it on the received-packet queue.
constexpr size_t received_header_size = 6;

constexpr std::array<uint8_t, 2> ip_type{0x08, 0x00};
constexpr std::array<uint8_t, 2> arp_type{0x08, 0x06};
constexpr std::array<uint8_t, 2> rarp_type{0x80, 0x35};

/// The classes that are tried, from 1, when the driver will not say its own.
constexpr uint16_t largest_class = 18;

bool failed(pc::PacketError error) {
  if (error == pc::PacketError::none) return false;
  packet_driver_error = static_cast<unsigned>(error);
  return true;
}

pc::PacketReceiver receiver_of(size_t index) {
  return {.ready = [] { return interrupt_pool.intqlen > 0; },
          .request = [index](size_t length) { return packet_driver_upcall(index, length); },
          .complete = [index] { packet_driver_upcall(index, std::nullopt); }};
}

// The driver's calls. Each failure gives -1 and keeps the driver's error code.

/// The driver's class, asked with no handle.
std::optional<LinkClass> packet_driver_info(const packet_driver_slot& slot) {
  const auto info = pc::driver_info(*slot.driver, pc::no_packet_handle);
  if (failed(info.error)) return std::nullopt;
  return static_cast<LinkClass>(info.value.link_class);
}

/// A handle for the frames that begin with the type bytes (every frame without any), delivered to the
/// slot's receiver.
long packet_driver_access_type(size_t index, LinkClass link_class, std::span<const uint8_t> type) {
  const auto handle = pc::access_type(*packet_drivers[index].driver, static_cast<pc::PacketClass>(link_class),
                                      pc::any_driver_type, 0, type, receiver_of(index));
  return failed(handle.error) ? -1 : long{handle.value};
}

int packet_driver_release_type(const packet_driver_slot& slot, pc::PacketHandle handle) {
  return failed(pc::release_type(*slot.driver, handle)) ? -1 : 0;
}

/// The driver joins the pieces as it takes the frame, so shared data is not copied here first. A frame
/// nearly always lies in a few pieces, which are listed in place.
void packet_driver_send_pkt(const packet_driver_slot& slot, const Packet& frame) {
  std::array<Bytes, 8> few;
  size_t count = 0;
  for (const Bytes piece : frame) {
    if (count == few.size()) {
      std::vector<Bytes> pieces;
      for (const Bytes each : frame) pieces.push_back(each);
      pc::send_pkt(*slot.driver, pieces);
      return;
    }
    few[count++] = piece;
  }
  pc::send_pkt(*slot.driver, std::span(few).first(count));
}

/// The types that a slot of its class registers for: three on Ethernet, else one for every frame.
std::vector<std::span<const uint8_t>> types_of(LinkClass link_class) {
  if (link_class == LinkClass::ethernet) return {ip_type, arp_type, rarp_type};
  return {std::span<const uint8_t>()};
}

/// When the driver will not say its class: the first class that takes the IP type, or that has it in
/// use already.
std::optional<LinkClass> probe_class(size_t index) {
  packet_driver_slot& slot = packet_drivers[index];
  for (uint16_t number = 1; number <= largest_class; ++number) {
    const auto tried = static_cast<LinkClass>(number);
    const long handle = packet_driver_access_type(index, tried, ip_type);
    if (handle >= 0) {
      packet_driver_release_type(slot, static_cast<pc::PacketHandle>(handle));
      return tried;
    }
    if (packet_driver_error == static_cast<unsigned>(pc::PacketError::type_in_use)) return tried;
  }
  return std::nullopt;
}

/// Traces the frame as it leaves and hands it to the driver; what the driver makes of it is not told.
int transmit(iface& via, packet_driver_slot& slot, Packet frame) {
  trace_dump_packet(&via, trace_direction::sent, slot.link_class, frame);
  packet_driver_send_pkt(slot, frame);
  return 0;
}

}  // namespace

LinkClass packet_driver_class(size_t index) {
  if (const auto told = packet_driver_info(packet_drivers[index])) return *told;
  return probe_class(index).value_or(LinkClass::ip);
}

int packet_driver_get_address(const packet_driver_slot& slot, std::span<uint8_t> address) {
  return failed(pc::get_address(*slot.driver, slot.handles[0], address)) ? -1 : 0;
}

int packet_driver_take_handles(size_t index) {
  packet_driver_slot& slot = packet_drivers[index];
  const auto types = types_of(slot.link_class);
  for (size_t i = 0; i < types.size(); ++i) {
    const long handle = packet_driver_access_type(index, slot.link_class, types[i]);
    if (handle < 0) return -1;
    slot.handles[i] = static_cast<pc::PacketHandle>(handle);
  }
  return 0;
}

int packet_driver_release_handles(packet_driver_slot& slot) {
  int result = 0;
  for (pc::PacketHandle& handle : slot.handles) {
    if (handle == pc::no_packet_handle) continue;
    if (packet_driver_release_type(slot, handle) < 0) result = -1;
    handle = pc::no_packet_handle;
  }
  return result;
}

int packet_driver_send_kiss_port(iface& line, Packet frame) {
  if (line.device >= packet_drivers.size()) return -1;
  packet_driver_slot& slot = packet_drivers[line.device];
  if (slot.interface != &line || !slot.driver) return -1;
  return transmit(line, slot, std::move(frame));
}

uint8_t* packet_driver_upcall(size_t slot_number, std::optional<size_t> length) {
  if (slot_number >= packet_drivers.size() || !packet_drivers[slot_number].interface) return nullptr;
  packet_driver_slot& slot = packet_drivers[slot_number];
  if (!length) {
    if (slot.pending) enqueue_received(slot.interface, slot.link_class, std::move(slot.pending));
    slot.pending = {};
    return nullptr;
  }
  // The pool's buffers are all of one size: a frame too long for one is counted there and lost.
  slot.pending = buf_alloc(*length, received_header_size);
  if (!slot.pending) return nullptr;
  uint8_t* const room = slot.pending.room().data();
  slot.pending.commit(*length);
  return room;
}

int packet_driver_send(iface& via, Packet frame) {
  packet_driver_slot& slot = packet_drivers[via.device];
  if (!slot.driver) return -1;
  if (slot.link_class == LinkClass::ethernet && frame.length() < ether_least_frame) {
    const size_t missing = ether_least_frame - frame.length();
    Packet padding = buf_alloc_wait(missing);
    std::fill_n(padding.room().begin(), missing, uint8_t{0});
    padding.commit(missing);
    buf_append(frame, std::move(padding));
  } else if (slot.link_class == LinkClass::kiss) {
    buf_push_header(frame, 1)[0] = 0;  // a data frame, for the TNC's port 0
  }
  return transmit(via, slot, std::move(frame));
}

int packet_driver_stop(iface& self) {
  packet_driver_slot& slot = packet_drivers[self.device];
  if (slot.interface != &self) return 0;
  const pc::PacketHandle first = std::exchange(slot.handles[0], pc::no_packet_handle);
  if (first != pc::no_packet_handle && packet_driver_release_type(slot, first) < 0)
    out_printf("%s: release_type error code %u\n", self.name.c_str(), packet_driver_error);
  packet_driver_release_handles(slot);
  slot = {};
  slip_device_release(self);
  return 0;
}

int packet_driver_control(iface& self, Args argv) {
  packet_driver_slot& slot = packet_drivers[self.device];
  if (slot.interface != &self || argv.size() < 2 || argv[0] != "5") return -1;
  return failed(pc::driver_control(*slot.driver, argv[1] != "0")) ? -1 : 0;
}

void packet_driver_suspend_all() {
  for (packet_driver_slot& slot : packet_drivers) {
    if (slot.interface) packet_driver_release_handles(slot);
  }
}

void packet_driver_resume_all() {
  for (size_t index = 0; index < packet_drivers.size(); ++index) {
    if (packet_drivers[index].interface) packet_driver_take_handles(index);
  }
}

}  // namespace mirt
