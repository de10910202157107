#include "zorv/net/ethernet/packet_driver.h"

#include <algorithm>
#include <array>

#include "zorv/kernel/iface/dispatch.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/trace/trace.h"
#include "zorv/net/ethernet/ether_header.h"
#include "zorv/net/serial/kiss.h"

namespace zorv {

std::array<packet_driver, 3> packet_drivers;

namespace {

/// What the interface and the class of a received frame are charged in its buffer.
constexpr size_t received_header_size = 6;

/// The network process refills the pool before each frame, so a frame that waits for that is not lost.
bool can_receive() { return interrupt_pool.count > 0 || received_queue_length() == 0; }

uint8_t* request_buffer(packet_driver& slot, size_t length) {
  slot.rx_buffer = buf_alloc(length, received_header_size);
  if (!slot.rx_buffer) {
    ++slot.rx_failures;
    return nullptr;
  }
  uint8_t* const room = slot.rx_buffer.room().data();
  slot.rx_buffer.commit(length);
  return room;
}

pc::PacketReceiver packet_driver_upcall(packet_driver& slot) {
  return {.ready = can_receive,
          .request = [&slot](size_t length) { return request_buffer(slot, length); },
          .complete =
              [&slot] { enqueue_received_now(slot.iface, slot.link_class(), std::move(slot.rx_buffer)); }};
}

bool pad_with_zeros(Packet& frame, size_t length) {
  const size_t missing = length - frame.length();
  Packet padding = buf_alloc(missing);
  if (!padding) return false;
  std::fill_n(padding.room().begin(), missing, 0);
  padding.commit(missing);
  buf_append(frame, std::move(padding));
  return true;
}

/// Some drivers change their mode only for a program that holds a single handle.
int32_t set_receive_mode(packet_driver& slot, int32_t mode) {
  const bool had_arp = slot.arp_handle != 0;
  const auto release_error = had_arp ? pc::release_type(*slot.entry, slot.arp_handle) : pc::PacketError::none;
  const auto mode_error = pc::set_rcv_mode(*slot.entry, slot.handle, mode);
  if (had_arp) slot.arp_handle = packet_driver_access(slot, ether_type::arp).value;

  if (release_error != pc::PacketError::none) {
    out_printf("Error %u releasing arp handle\n", static_cast<unsigned>(release_error));
  }
  if (mode_error == pc::PacketError::none) return mode;
  out_printf("Cannot set packet driver to mode %d - error %u\n", mode, static_cast<unsigned>(mode_error));
  return 0;
}

}  // namespace

pc::PacketResult<pc::PacketHandle> packet_driver_access(packet_driver& slot, std::optional<uint16_t> type) {
  std::array<uint8_t, 2> bytes;
  put_be16(bytes.data(), type.value_or(0));
  return pc::access_type(*slot.entry, slot.info.link_class, slot.info.type, slot.info.number,
                         type ? Bytes(bytes) : Bytes(), packet_driver_upcall(slot));
}

pc::PacketError packet_driver_release(packet_driver& slot) {
  const pc::PacketError error = pc::release_type(*slot.entry, slot.handle);
  if (slot.arp_handle != 0) pc::release_type(*slot.entry, slot.arp_handle);
  slot = {};
  return error;
}

int packet_driver_send(iface& via, Packet frame) {
  packet_driver& slot = packet_drivers[via.dev];
  iface_count_sent(via);
  if (slot.link_class() == LinkClass::ethernet && frame.length() < ether_least_frame) {
    if (!pad_with_zeros(frame, ether_least_frame)) return -1;
  } else if (slot.link_class() == LinkClass::kiss) {
    buf_push_header(frame, 1)[0] = kiss_type(0, DriverParam::data);
  }

  trace_dump_packet(&via, TraceDirection::sent, slot.link_class(), frame);

  // The driver joins the pieces as it takes the frame, so a segment that shares its data is not copied
  // here first.
  std::array<Bytes, 8> pieces;
  size_t count = 0;
  bool fits = true;
  for (const Bytes piece : frame) {
    if (count == pieces.size()) {
      fits = false;
      break;
    }
    pieces[count++] = piece;
  }
  if (!fits) {
    frame = buf_copy(frame);
    if (!frame) return -1;
    pieces[0] = *frame.begin();
    count = 1;
  }
  if (pc::send_pkt(*slot.entry, std::span(pieces).first(count)) != pc::PacketError::none) ++slot.tx_failures;
  return 0;
}

int32_t packet_driver_control(iface& self, DriverParam parameter, std::optional<int32_t> value) {
  packet_driver& slot = packet_drivers[self.dev];
  if (parameter != DriverParam::receive_mode || !slot.is_extended()) return -1;
  if (value) return set_receive_mode(slot, *value);
  if (const auto mode = pc::get_rcv_mode(*slot.entry, slot.handle)) return mode.value;
  out_printf("Can't read mode!\n");
  return -1;
}

void packet_driver_stop(iface& self) {
  const pc::PacketError error = packet_driver_release(packet_drivers[self.dev]);
  if (error != pc::PacketError::none) {
    out_printf("%s: release_type error code %u\n", self.name.c_str(), static_cast<unsigned>(error));
  }
}

}  // namespace zorv
