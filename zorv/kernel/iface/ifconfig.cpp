// `ifconfig` and `detach`. An interface's settings reach into every protocol, so this file calls upward.

#include "zorv/kernel/core/clock.h"
#include "zorv/kernel/iface/commands.h"
#include "zorv/kernel/iface/iface.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"
#include "zorv/net/ax25/commands.h"
#include "zorv/net/ax25/settings.h"
#include "zorv/net/dns/resolver.h"
#include "zorv/net/ip/address.h"
#include "zorv/net/ip/route.h"
#include "zorv/net/tcp/commands.h"

namespace zorv {
namespace {

constexpr uint32_t route_metric = 1;
constexpr uint32_t for_ever = 0;

std::string link_address_lines(const iface& shown) {
  if (!shown.type_row || !shown.type_row->format_address || shown.hwaddr.empty()) return "";
  std::string text = "         Link addr " + shown.type_row->format_address(shown.hwaddr);
  if (!is_ax25(shown)) return text + "\n";

  const ax25_params& ax25 = *shown.ax25_params;
  text += "   BBS " + ax25_addr_to_text(ax25.bbscall);
  if (!callsign_empty(ax25.cdigi)) text += "   Cdigi " + ax25_addr_to_text(ax25.cdigi);
  text += strprintf("   Paclen %d   Irtt %u\n", ax25.paclen, ax25.irtt);
  if (ax25.bctext) text += "         BCText: " + *ax25.bctext + "\n";
  return text;
}

std::string traffic_line(const char* direction, uint32_t datagrams, uint32_t frames, uint32_t last) {
  return strprintf("         %s: ip %u tot %u idle %s\n", direction, datagrams, frames,
                   format_duration(secclock() - last).c_str());
}

/// Empty when the interface is gone. May wait, for the names of its addresses.
std::string iface_show(const Weak<iface>& shown) {
  const std::string address = shown ? format_address(shown->addr) : "";
  const std::string broadcast = shown ? format_address(shown->broadcast) : "";
  if (!shown) return "";

  std::string text = strprintf("%-8s IP addr %s MTU %u Link encap %s\n", shown->name.c_str(), address.c_str(),
                               shown->mtu, shown->type_row ? shown->type_row->name : "not set");
  text += link_address_lines(*shown);
  text += strprintf("         flags 0x%x trace 0x%x netmask 0x%08x broadcast %s\n", shown->flags,
                    shown->trace, shown->netmask, broadcast.c_str());
  if (shown->forward) text += "         output forward to " + shown->forward->name + "\n";
  text += traffic_line("sent", shown->ip_sent, shown->frames_sent, shown->last_sent);
  text += traffic_line("recv", shown->ip_received, shown->frames_received, shown->last_received);
  if (!shown->descr.empty()) text += "         descr: " + shown->descr;
  return text;
}

int ifconfig_broadcast_command(Args argv, iface* target) {
  const Weak<iface> alive = target;
  const uint32_t address = lookup_host_address(argv[1]);
  if (!alive) return 1;
  const route_entry* old = find_route_exact(target->broadcast, address_bits);
  if (old && old->via == target) remove_route(target->broadcast, address_bits);
  target->broadcast = address;
  insert_route(address, address_bits, 0, target, route_metric, for_ever, true);
  return 0;
}

int ifconfig_description_command(Args argv, iface* target) {
  if (target != &loopback_iface()) target->descr = argv[1].empty() ? "" : argv[1] + "\n";
  return 0;
}

int ifconfig_encapsulation_command(Args argv, iface* target) {
  if (set_encapsulation(*target, argv[1]) == 0) return 0;
  out_printf("Encapsulation mode '%s' unknown\n", argv[1].c_str());
  return 1;
}

int ifconfig_forward_command(Args argv, iface* target) {
  iface* other = find_iface_by_name(argv[1]);
  target->forward = other == target ? nullptr : other;
  return 0;
}

int ifconfig_ipaddress_command(Args argv, iface* target) {
  if (target == &loopback_iface()) {
    out_put_string("Cannot change IP address !\n");
    return 0;
  }
  const Weak<iface> alive = target;
  const uint32_t address = lookup_host_address(argv[1]);
  if (!alive) return 1;
  target->addr = address;
  return 0;
}

int ifconfig_linkaddress_command(Args argv, iface* target) {
  const iface_type* row = target->type_row;
  std::vector<uint8_t> address(row ? row->address_length : 0);
  if (!row || !row->parse_address || !row->parse_address(argv[1], address)) {
    out_put_string("Can't set link address\n");
    return 1;
  }
  target->hwaddr = std::move(address);
  return 0;
}

int ifconfig_mtu_command(Args argv, iface* target) {
  target->mtu = static_cast<uint16_t>(parse_decimal(argv[1]));
  return 0;
}

int ifconfig_netmask_command(Args argv, iface* target) {
  // With no prefix, the "old network" would be the default route.
  if (const int old_bits = netmask_bit_count(target->netmask); old_bits > 0) {
    remove_route(target->addr & target->netmask, old_bits);
  }
  target->netmask = parse_hex_long(argv[1]);
  insert_route(target->addr, netmask_bit_count(target->netmask), 0, target, route_metric, for_ever, false);
  return 0;
}

constexpr command_row<iface> ifconfig_commands[] = {
    {"ax25", ifconfig_ax25_command},
    {"broadcast", ifconfig_broadcast_command, as_call, 2},
    {"description", ifconfig_description_command, as_call, 2},
    {"encapsulation", ifconfig_encapsulation_command, as_call, 2},
    {"forward", ifconfig_forward_command, as_call, 2},
    {"ipaddress", ifconfig_ipaddress_command, as_call, 2},
    {"linkaddress", ifconfig_linkaddress_command, as_call, 2},
    {"mtu", ifconfig_mtu_command, as_call, 2},
    {"netmask", ifconfig_netmask_command, as_call, 2},
    {"tcp", ifconfig_tcp_command},
};

}  // namespace

int ifconfig_command(Args argv) {
  if (argv.size() < 2) {
    for (const auto& each : interface_snapshot()) out_put_string(iface_show(each));
    return 0;
  }
  const Weak<iface> target = require_iface(argv[1]);
  if (!target) return 1;
  if (argv.size() > 2) return subcommand_dispatch(ifconfig_commands, argv.subspan(1), target.get());

  out_put_string(iface_show(target));
  if (target && target->show) out_put_string(target->show(*target));
  return 0;
}

int detach_command(Args argv) {
  iface* leaving = require_iface(argv[1]);
  if (!leaving) return 1;
  if (iface_detach(*leaving) != 0) out_put_string("Can't detach loopback or encap interface\n");
  return 0;
}

}  // namespace zorv
