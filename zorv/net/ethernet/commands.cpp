#include "zorv/net/ethernet/commands.h"

#include <algorithm>

#include "zorv/kernel/iface/links.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"
#include "zorv/net/ax25/attach.h"
#include "zorv/net/dns/resolver.h"
#include "zorv/net/ethernet/ether_header.h"
#include "zorv/net/ethernet/packet_driver.h"
#include "zorv/net/ip/ip.h"

namespace zorv {
namespace {

constexpr uint8_t highest_driver_class = 18;

/// Why an attach cannot go on. It is printed only when the slot is in order again, since printing may wait.
using Refusal = std::optional<std::string>;

packet_driver* free_slot() {
  const auto slot = std::find_if(packet_drivers.begin(), packet_drivers.end(),
                                 [](const packet_driver& each) { return !each.iface; });
  return slot == packet_drivers.end() ? nullptr : &*slot;
}

Refusal check_attach(unsigned vector, const std::string& label) {
  if (!free_slot()) return "Too many packet drivers\n";
  if (find_iface_by_name(label)) return strprintf("Interface %s already exists\n", label.c_str());
  if (!pc::packet_driver_at(vector)) return strprintf("No packet driver loaded at int 0x%x\n", vector);
  return std::nullopt;
}

Refusal no_driver_info(pc::PacketError error) {
  return strprintf("Can't get driver info - error %u\n", static_cast<unsigned>(error));
}

/// An old driver describes itself only to the holder of a handle, so each class is tried for one.
pc::PacketResult<pc::PacketDriverInfo> probe_old_driver(packet_driver& slot) {
  pc::PacketResult<pc::PacketHandle> access;
  for (uint8_t link_class = 1; link_class <= highest_driver_class; ++link_class) {
    slot.info = {.link_class = pc::PacketClass{link_class}, .type = pc::any_driver_type};
    access = packet_driver_access(slot, ether_type::ip);
    if (access || access.error == pc::PacketError::type_in_use) break;
  }
  pc::release_type(*slot.entry, access.value);
  return pc::driver_info(*slot.entry, access.value);
}

Refusal identify_driver(packet_driver& slot) {
  auto info = pc::driver_info(*slot.entry, pc::no_packet_handle);
  if (info.error == pc::PacketError::bad_handle) {
    out_printf("This appears to be an old spec driver\n");
    info = probe_old_driver(slot);
    if (!info) return no_driver_info(info.error);
  } else if (!info) {
    return strprintf("Problem - driver info call returned error %u\n", static_cast<unsigned>(info.error));
  }
  slot.info = info.value;
  return std::nullopt;
}

Refusal take_handles(packet_driver& slot) {
  const bool ethernet = slot.link_class() == LinkClass::ethernet;
  auto access = packet_driver_access(slot, ethernet ? std::optional(ether_type::ip) : std::nullopt);
  slot.handle = access.value;
  if (access && ethernet) {
    access = packet_driver_access(slot, ether_type::arp);
    slot.arp_handle = access.value;
  }
  return access ? std::nullopt : no_driver_info(access.error);
}

int iface_raw_send(iface& via, Packet datagram, uint32_t, uint8_t) {
  return via.raw_output(via, std::move(datagram));
}

/// SLFP has no row among the encapsulations, and its driver knows the IP address.
void set_up_slfp(packet_driver& slot, iface& record) {
  record.send = iface_raw_send;
  link_load_defaults(record);
  std::array<uint8_t, 4> address{};
  pc::get_address(*slot.entry, slot.handle, address);
  record.addr = get_be32(address.data());
}

Refusal set_up_link(packet_driver& slot, iface& record) {
  switch (slot.link_class()) {
    case LinkClass::ethernet:
      set_encapsulation(record, "Ethernet");
      record.hwaddr.resize(ether_address_length);
      pc::get_address(*slot.entry, slot.handle, record.hwaddr);
      break;
    case LinkClass::slip: set_encapsulation(record, "SLIP"); break;
    case LinkClass::kiss: record.xdev = -1; [[fallthrough]];
    case LinkClass::ax25: set_up_ax25(record); break;
    case LinkClass::slfp: set_up_slfp(slot, record); break;
    default:
      return strprintf("Packet driver has unsupported class %u\n", static_cast<unsigned>(slot.link_class()));
  }
  return std::nullopt;
}

Refusal attach(unsigned vector, const std::string& label, uint16_t mtu, uint32_t address) {
  const NoWait atomic;
  if (Refusal refusal = check_attach(vector, label)) return refusal;

  packet_driver& slot = *free_slot();
  auto record = heap_new_wait<iface>();
  record->name = label;
  record->addr = address;
  record->mtu = mtu;
  record->dev = static_cast<int>(&slot - packet_drivers.data());
  record->raw_output = packet_driver_send;
  record->stop = packet_driver_stop;
  record->ioctl = packet_driver_control;
  slot = {.iface = record.get(), .vector = vector, .entry = pc::packet_driver_at(vector)};

  Refusal refusal = identify_driver(slot);
  if (!refusal) refusal = take_handles(slot);
  if (!refusal) refusal = set_up_link(slot, *record);
  if (refusal) {
    packet_driver_release(slot);
    return refusal;
  }
  if (slot.link_class() == LinkClass::ethernet && ether_is_group(ether_address_of(record->hwaddr))) {
    out_printf("Warning! Interface '%s' has a multicast address: (%s)\n", label.c_str(),
               ether_format_addr(record->hwaddr).c_str());
  }
  iface_attach(std::move(record));
  return std::nullopt;
}

std::string describe(const packet_driver& slot) {
  std::string text = strprintf("%s (Int 0x%x):\n", slot.iface->name.c_str(), slot.vector);
  if (slot.is_extended()) {
    const auto statistics = pc::get_statistics(*slot.entry, slot.handle);
    if (!statistics) return text + strprintf("  error %u\n", static_cast<unsigned>(statistics.error));
    const pc::PacketStatistics& counts = statistics.value;
    text += strprintf("  Packets in: %10u  out: %10u\n", counts.packets_in, counts.packets_out);
    text += strprintf("  Bytes   in: %10u  out: %10u\n", counts.bytes_in, counts.bytes_out);
    text += strprintf("  Errors  in: %10u  out: %10u\n", counts.errors_in, counts.errors_out);
    text += strprintf("  Packets lost: %u\n", counts.packets_lost);
  }
  text += strprintf("  Failed RX upcalls: %u\n", slot.rx_failures);
  return text + strprintf("  Failed TX requests: %u\n", slot.tx_failures);
}

}  // namespace

int attach_packet_command(Args argv) {
  const unsigned vector = parse_hex_long(argv[1]);
  const std::string& label = argv[2];

  // Looking the address up may wait, so `attach` makes these checks again.
  Refusal refusal = check_attach(vector, label);
  uint32_t address = default_ip_address;
  if (!refusal && argv.size() > 5) {
    address = lookup_host_address(argv[5]);
    if (address == 0) refusal = "IP address field missing, and ip address not set\n";
  }
  if (!refusal) refusal = attach(vector, label, static_cast<uint16_t>(parse_decimal(argv[4])), address);
  if (!refusal) return 0;
  out_put_string(*refusal);
  return -1;
}

int pkstat_command(Args) {
  std::string text;
  for (const packet_driver& slot : packet_drivers) {
    if (slot.iface) text += describe(slot);
  }
  out_put_string(text);
  return 0;
}

}  // namespace zorv
