// AX.25 over IP. An AXIP interface is an AX.25 channel with one other station on it, a host that IP
// reaches: links, digipeating, the heard list and IP over AX.25 run on it as on a radio port.

#include "mirt4/axip.h"

#include <array>
#include <cstring>

#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/core/process.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/ax25/heard.h"
#include "mirt/net/dns/lookup.h"
#include "mirt/net/ip/ip.h"
#include "mirt/net/ip/route.h"

namespace mirt {
namespace {

constexpr size_t fcs_length = 2;

/// The reflected CCITT polynomial, a byte at a time.
constexpr std::array<uint16_t, 256> fcs_table = [] {
  std::array<uint16_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    unsigned crc = byte;
    for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? (crc >> 1) ^ 0x8408 : crc >> 1;
    table[byte] = static_cast<uint16_t>(crc);
  }
  return table;
}();

uint16_t packet_fcs(const Packet& packet, size_t length) {
  const std::vector<uint8_t> bytes = buf_to_data(packet);
  return axip_fcs(Bytes(bytes).first(std::min(length, bytes.size())));
}

int free_slot() {
  for (int slot = 0; slot < axip_slot_count; ++slot) {
    if (axip_slot[slot] == 0) return slot;
  }
  return -1;
}

iface* slot_iface(int slot) {
  for (iface* each = iface_list; each; each = each->next) {
    if (each->raw_output == axip_send && each->device == slot) return each;
  }
  return nullptr;
}

}  // namespace

uint32_t axip_slot[axip_slot_count] = {};

uint16_t axip_fcs(Bytes bytes) {
  unsigned crc = 0xFFFF;
  for (const uint8_t byte : bytes) crc = (crc >> 8) ^ fcs_table[(crc ^ byte) & 0xFF];
  return static_cast<uint16_t>(crc ^ 0xFFFF);
}

namespace {

/// Whether an AXIP interface of this label can be attached: the label is free and a slot is left. Says why
/// not.
bool room_for(const std::string& label) {
  if (find_iface_by_name(label)) {
    out_printf("Interface %s already exists\n", label.c_str());
    return false;
  }
  if (free_slot() < 0) {
    out_printf("Max %d AXIP ifaces\n", axip_slot_count);
    return false;
  }
  return true;
}

/// The interface record of a slot: an AX.25 channel under our own call, with the link's default settings.
Owned<iface> axip_iface(const std::string& label, const std::string& mtu, int slot) {
  Owned<iface> record = iface_new();
  if (!record) return record;
  record->name = label;
  record->address = ip_address;
  record->mtu = static_cast<uint16_t>(string_to_long(mtu));
  record->device = static_cast<uint16_t>(slot);
  set_encapsulation(*record, "AX25");
  record->raw_output = axip_send;
  record->stop = axip_stop;
  record->hardware_address.assign(ax25_mycall.begin(), ax25_mycall.end());
  ax25_heard_init(*record);
  ax25_params_default(*record);
  return record;
}

}  // namespace

int attach_axip_command(Args argv) {
  const std::string& label = argv[1];
  if (!room_for(label)) return -1;
  const uint32_t partner = lookup_host_address(argv[3]);
  if (partner == 0) {
    out_printf("Unknown host %s\n", argv[3].c_str());
    return -1;
  }
  // The look-up may have waited, and another attach taken the label or the last slot meanwhile.
  const NoWait atomic;
  if (!room_for(label)) return -1;
  const int slot = free_slot();
  Owned<iface> record = axip_iface(label, argv[2], slot);
  if (!record) return -1;
  axip_slot[slot] = partner;
  iface_attach(std::move(record));
  return 0;
}

int axip_send(iface& via, Packet frame) {
  // A partner that the router reaches through an AXIP interface, as after a host route learned from IP
  // that the partner itself sent over the link, would take the frame back into one: wrapped again and
  // again, longer each time, until the memory is gone.
  if (const route_entry* route = find_route(axip_slot[via.device]); route && route->via) {
    const iface* const out = route->via->forward ? route->via->forward : route->via;
    if (out->raw_output == axip_send) return -1;
  }
  const size_t length = frame.length();
  const uint16_t fcs = packet_fcs(frame, length);
  const uint8_t trailer[fcs_length] = {static_cast<uint8_t>(fcs & 0xFF), static_cast<uint8_t>(fcs >> 8)};
  Packet check = buf_from_data(trailer);
  if (check.length() != fcs_length) return -1;
  buf_append(frame, std::move(check));
  return ip_transmit(0, axip_slot[via.device], ip_protocol::ax25_in_ip, 0, 0, std::move(frame));
}

void axip_receive(iface*, const ip_header& ip, Packet data, bool) {
  int slot = 0;
  while (slot < axip_slot_count && axip_slot[slot] != ip.source) ++slot;
  iface* const via = slot < axip_slot_count ? slot_iface(slot) : nullptr;
  if (!via) return;
  ++via->frames_received;
  via->last_received = clock_seconds();
  // Too short to hold a check sequence: nothing to take.
  const size_t length = data.length();
  if (length < fcs_length) return;
  uint8_t trailer[fcs_length] = {};
  if (buf_peek(data, trailer, length - fcs_length) != fcs_length) return;
  if (packet_fcs(data, length - fcs_length) != (trailer[0] | trailer[1] << 8)) return;
  buf_trim(data, length - fcs_length);
  ax25_input(*via, std::move(data));
}

int axip_stop(iface& interface) {
  if (interface.device < axip_slot_count) axip_slot[interface.device] = 0;
  return 0;
}

int axip_is_own_call(const uint8_t* address) {
  for (const iface* each = iface_list; each; each = each->next) {
    if (each->output == ax25_send_ui_routed && each->hardware_address.size() == ax25_address_length &&
        ax25_addr_equal(each->hardware_address.data(), address))
      return 1;
  }
  return 0;
}

}  // namespace mirt
