// `attach packet`: an interface for each packet driver, set up for the driver's class.

#include "mirt/net/ethernet/commands.h"

#include <algorithm>
#include <cstdlib>

#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/ax25/heard.h"
#include "mirt/net/dns/lookup.h"
#include "mirt/net/ethernet/ethernet.h"
#include "mirt/net/ethernet/packet_driver.h"
#include "mirt/net/ip/ip.h"
#include "mirt/net/kiss/framing.h"
#include "mirt/release.h"

namespace mirt {
namespace {

constexpr const char* usage = "attach packet <int#> <label> <bufsize> <mtu> [<ip_address>]";

/// Sends nothing, for a link whose type has no send routine.
int refuse_send(Packet, iface&, uint32_t, int, int, int, int) { return -1; }

/// Gives back what a failed attach took.
int fail_attach(size_t index, Owned<iface> made) {
  packet_driver_slot& slot = packet_drivers[index];
  if (slot.driver) packet_driver_release_handles(slot);
  slot = {};
  slip_device_release(*made);
  made.reset();
  return -1;
}

bool is_radio(LinkClass link_class) { return link_class == LinkClass::ax25 || link_class == LinkClass::kiss; }

/// The KISS record through which KISS input finds the line's ports; -1 when all are taken.
int take_kiss_record(iface& line, LinkClass link_class) {
  for (int framing = 0; framing < slip_device_count; ++framing) {
    slip_device& device = slip_devices[framing];
    if (device.interface) continue;
    device = {};
    device.interface = &line;
    device.kiss_port_slots[0] = &line;
    device.receive_class = link_class;
    // The ports of an AX.25 driver have no type byte to be told apart by, so theirs go nowhere.
    if (link_class == LinkClass::kiss) device.send_unframed = packet_driver_send_kiss_port;
    line.framing_slot = static_cast<uint16_t>(framing);
    line.kiss_port = 0;
    return framing;
  }
  return -1;
}

/// The free slot for a new interface of that label, or null after saying why there is none.
packet_driver_slot* slot_for(const std::string& label) {
  if (ax25_mycall[0] == 0) {
    out_put_string("Mycall not set\n");
    return nullptr;
  }
  if (find_iface_by_name(label)) {
    out_printf("Interface %s already exists\n", label.c_str());
    return nullptr;
  }
  const auto free_slot = std::find_if(packet_drivers.begin(), packet_drivers.end(),
                                      [](const packet_driver_slot& slot) { return !slot.interface; });
  if (free_slot == packet_drivers.end()) {
    out_printf("Max %d packet drivers\n", static_cast<int>(packet_driver_slots));
    return nullptr;
  }
  return &*free_slot;
}

/// The interface that the attach makes, with its label, its address and its MTU; null when the address
/// word does not resolve.
Owned<iface> new_driver_iface(Args argv) {
  Owned<iface> made = iface_new();
  if (!made) return made;
  made->name = argv[2];
  made->address = ip_address;
  if (argv.size() > 5) {
    const uint32_t address = lookup_host_address(argv[5]);
    if (address == 0) {
      out_put_string("IP adress not set\n");
      return {};
    }
    made->address = address;
  }
  made->mtu = static_cast<uint16_t>(std::atoi(argv[4].c_str()));
  return made;
}

/// The radio classes take a KISS record, through which KISS input finds the line. False, after saying
/// why, when none is free or the class is one that no interface here takes.
bool take_framing(iface& made, LinkClass link_class) {
  switch (link_class) {
    case LinkClass::ethernet:
    case LinkClass::serial_ip: return true;
    case LinkClass::ax25:
    case LinkClass::kiss:
      if (take_kiss_record(made, link_class) >= 0) return true;
      out_printf("Max %d slip/asy/nrs devices\n", slip_device_count);
      return false;
    default:
      out_printf("Packet driver has unsupported class %u\n", static_cast<unsigned>(link_class));
      return false;
  }
}

/// The encapsulation and link address that go with the driver's class. False when the card will not
/// give its address.
bool set_link(iface& made, const packet_driver_slot& slot) {
  if (slot.link_class == LinkClass::ethernet) {
    set_encapsulation(made, "Ethernet");
    made.hardware_address.assign(ether_address_length, 0);
    if (packet_driver_get_address(slot, made.hardware_address) < 0) return false;
    if (made.hardware_address[0] & 1) {
      out_printf("Warning! Iface '%s' has a multicast address:", made.name.c_str());
      out_printf(" (%s)\n", ether_format_addr(made.hardware_address).c_str());
    }
  } else if (is_radio(slot.link_class)) {
    set_encapsulation(made, "AX25");
    made.hardware_address.assign(ax25_mycall.begin(), ax25_mycall.end());
    ax25_heard_init(made);
    ax25_params_default(made);
  } else if (release::mirt4) {
    set_encapsulation(made, "SLIP");
  } else {
    // mirt has no SLIP type: the link takes IP in, and what would go out is refused.
    made.send = refuse_send;
  }
  // The driver's class, which a KISS driver keeps under the AX.25 encapsulation.
  made.link_class = slot.link_class;
  return true;
}

}  // namespace

int attach_packet_command(Args argv) {
  if (argv.size() < 5) return command_detail::report_usage(usage);
  packet_driver_slot* const slot = slot_for(argv[2]);
  if (!slot) return -1;
  const auto vector = static_cast<unsigned>(std::strtoul(argv[1].c_str(), nullptr, 16));
  pc::PacketDriver* const driver = pc::packet_driver_at(vector);
  if (!driver) {
    out_printf("No packet driver loaded at int 0x%x\n", vector);
    return -1;
  }
  Owned<iface> made = new_driver_iface(argv);
  if (!made) return -1;

  const auto index = static_cast<size_t>(slot - packet_drivers.data());
  *slot = {};
  slot->vector = static_cast<uint16_t>(vector);
  slot->driver = driver;
  slot->interface = made.get();
  made->device = static_cast<uint16_t>(index);
  slot->link_class = packet_driver_class(index);
  if (!take_framing(*made, slot->link_class)) return fail_attach(index, std::move(made));
  if (packet_driver_take_handles(index) == -1) {
    out_printf("%s: access_type error code %u\n", made->name.c_str(), packet_driver_error);
    return fail_attach(index, std::move(made));
  }
  made->raw_output = packet_driver_send;
  made->stop = packet_driver_stop;
  made->parameter = packet_driver_control;
  if (!set_link(*made, *slot)) return fail_attach(index, std::move(made));
  iface_attach(std::move(made));
  return 0;
}

}  // namespace mirt
