// The console's view of the interfaces: `ifconfig` shows and changes them, `detach` takes one away.

#include <cstdlib>
#include <vector>

#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/core/timer.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"

// Upward calls: addresses are looked up, and interfaces have routes.
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/dns/lookup.h"
#include "mirt/net/ip/address.h"
#include "mirt/net/ip/route.h"
#include "mirt/release.h"

namespace mirt {
namespace {

constexpr uint16_t host_bits = 32;

int unknown_host(const std::string& text) {
  out_printf("Unknown host %s\n", text.c_str());
  return -1;
}

int set_ip_address(Args argv, iface* interface) {
  interface->address = lookup_host_address(argv[1]);
  return interface->address == 0 ? unknown_host(argv[1]) : 0;
}

int set_link_address(Args argv, iface* interface) {
  const iface_type* type = interface->type;
  if (!type || !type->parse_address) {
    out_put_string("Can't set link address\n");
    return -1;
  }
  // A value that does not parse leaves the address that the interface sends from as it was.
  std::vector<uint8_t> address(type->address_length);
  if (type->parse_address(address, argv[1]) != 0) return -1;
  interface->hardware_address = std::move(address);
  return 0;
}

int set_broadcast(Args argv, iface* interface) {
  const route_entry* old = find_route_exact(interface->broadcast, host_bits);
  if (old && old->via == interface) remove_route(interface->broadcast, host_bits);
  interface->broadcast = lookup_host_address(argv[1]);
  if (interface->broadcast == 0) return unknown_host(argv[1]);
  insert_route(interface->broadcast, host_bits, 0, interface, 1, 0, route_private::yes);
  return 0;
}

int set_name(Args argv, iface* interface) {
  interface->name = argv[1];
  return 0;
}

int set_netmask(Args argv, iface* interface) {
  // A mask without leading ones has no network route: the route "of" it would be the default route.
  // Nor is another interface's route to the same network this one's to take away.
  const uint32_t network = interface->address & interface->netmask;
  const auto bits = static_cast<uint16_t>(netmask_bit_count(interface->netmask));
  const route_entry* old = bits != 0 ? find_route_exact(network, bits) : nullptr;
  if (old && old->via == interface) remove_route(network, bits);
  interface->netmask = parse_hex_text(argv[1]);
  insert_route(interface->address, static_cast<uint16_t>(netmask_bit_count(interface->netmask)), 0, interface,
               0, 0, route_private::no);
  return 0;
}

int set_encapsulation_command(Args argv, iface* interface) {
  if (set_encapsulation(*interface, argv[1]) == 0) return 0;
  out_printf("Encap mode %s unknown\n", argv[1].c_str());
  return 1;
}

int set_mtu(Args argv, iface* interface) {
  interface->mtu = static_cast<uint16_t>(std::strtol(argv[1].c_str(), nullptr, 10));
  return 0;
}

int set_forward(Args argv, iface* interface) {
  iface* to = find_iface_by_name(argv[1]);
  interface->forward = to == interface ? nullptr : to;
  return to ? 0 : -1;
}

constexpr command_row<iface> ifconfig_commands[] = {
    {"broadcast", set_broadcast, as_call, 2},
    {"encapsulation", set_encapsulation_command, as_call, 2},
    {"forward", set_forward, as_call, 2},
    {"ipaddress", set_ip_address, as_call, 2},
    {"linkaddress", set_link_address, as_call, 2},
    {"mtu", set_mtu, as_call, 2},
    {"name", set_name, as_call, 2},
    {"netmask", set_netmask, as_call, 2},
    {nullptr},
};

int interface_unknown(const std::string& name) {
  out_printf("Interface %s unknown\n", name.c_str());
  return -1;
}

}  // namespace

std::string iface_show_text(const iface& interface) {
  std::string text = strprintf("%-10s IP addr %s MTU %u Link encap ", interface.name.c_str(),
                               format_address(interface.address).c_str(), interface.mtu);
  text += interface.type ? strprintf("%s\n", interface.type->name) : "not set\n";
  const Bytes link_address = iface_link_address(interface);
  if (interface.type && interface.type->format_address && !link_address.empty()) {
    text += strprintf("%20s %s\n", "Link addr", interface.type->format_address(link_address).c_str());
  }
  text += strprintf("%16s 0x%x netmask 0x%08lx\n", "trace", interface.trace_flags,
                    static_cast<unsigned long>(interface.netmask));
  const uint32_t now = clock_seconds();
  text += strprintf("%19s %lu tot %lu idle %s\n", "sent: ip", static_cast<unsigned long>(interface.ip_sent),
                    static_cast<unsigned long>(interface.frames_sent),
                    format_duration(static_cast<int32_t>(now - interface.last_sent)).c_str());
  text +=
      strprintf("%19s %lu tot %lu idle %s\n", "recv: ip", static_cast<unsigned long>(interface.ip_received),
                static_cast<unsigned long>(interface.frames_received),
                format_duration(static_cast<int32_t>(now - interface.last_received)).c_str());
  if (interface.forward) text += strprintf("%28s %s\n", "output forward to", interface.forward->name.c_str());
  if (!release::mirt4 && interface.ax25) {
    text += strprintf("%-10s DAMA slave o", " ");
    const uint16_t links = interface.ax25->dama_links;
    text += links != 0 ? strprintf("n with %u connection(s)\n", links) : std::string("ff\n");
  }
  return text;
}

void iface_show(const iface& interface) { out_put_string(iface_show_text(interface)); }

int ifconfig_command(Args argv) {
  if (argv.size() < 2) {
    // The texts first: printing may wait, and an interface may go meanwhile.
    std::vector<std::string> texts;
    for (const iface* each = iface_list; each; each = each->next) texts.push_back(iface_show_text(*each));
    for (const std::string& text : texts) out_put_string(text);
    return 0;
  }
  const Weak<iface> interface = find_iface_by_name(argv[1]);
  if (!interface) return interface_unknown(argv[1]);
  if (argv.size() == 2) {
    iface_show(*interface);
    if (interface && interface->status) interface->status(*interface);
    return 0;
  }
  if (argv.size() == 3) {
    out_put_string("Argument missing\n");
    return -1;
  }
  for (size_t k = 2; k + 1 < argv.size(); k += 2) {
    if (!interface) break;
    const std::string pair[] = {argv[0], argv[k], argv[k + 1]};
    subcommand_dispatch(ifconfig_commands, Args(pair), interface.get());
  }
  return 0;
}

int detach_command(Args argv) {
  iface* interface = find_iface_by_name(argv[1]);
  if (!interface) {
    out_printf("Interface %s unknown\n", argv[1].c_str());
    return 1;
  }
  if (iface_detach(*interface) == -1) out_put_string("Can't detach loopback interface\n");
  return 0;
}

}  // namespace mirt
