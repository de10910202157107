#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/dns/lookup.h"
#include "mirt/net/ip/commands.h"
#include "mirt/net/ip/ip.h"
#include "mirt/net/ip/route.h"
#include "mirt/net/ip/unknown_host.h"
#include "mirt/release.h"

namespace mirt {
namespace {

constexpr const char* route_header =
    release::mirt4 ? "Dest            Len Interface    Gateway          Metric  P Timer  Use\n"
                   : "Destination     Len Interface    Gateway          Metric  P Timer  Use\n";

/// A route as the listing shows it, copied, since showing an address may wait.
struct RouteRow {
  uint32_t target;
  uint16_t bits;
  std::string via;
  uint32_t gateway;
  uint32_t metric;
  bool is_private;
  uint32_t seconds_left;
  uint32_t uses;
};

RouteRow row_of(const route_entry& route) {
  return {route.target, route.bits,         route.via ? route.via->name : "",     route.gateway,
          route.metric, route.is_private(), timer_read_ms(route.lifetime) / 1000, route.uses};
}

std::string route_line(const RouteRow& route) {
  const std::string target = route.bits == 0 ? "default" : format_address(route.target);
  const std::string gateway = route.gateway == 0 ? "" : format_address(route.gateway);
  return strprintf("%-16s%-4u", target.c_str(), route.bits) +
         strprintf("%-13s%-17s", route.via.c_str(), gateway.c_str()) +
         strprintf("%-8lu%c %-7lu%lu\n", static_cast<unsigned long>(route.metric),
                   route.is_private ? 'P' : ' ', static_cast<unsigned long>(route.seconds_left),
                   static_cast<unsigned long>(route.uses));
}

int route_listing() {
  std::vector<RouteRow> rows;
  for (const route_entry* route : route_list()) rows.push_back(row_of(*route));
  if (out_put_string(route_header) < 0) return 0;
  for (const RouteRow& row : rows) {
    if (out_put_string(route_line(row)) < 0) break;
  }
  return 0;
}

struct Destination {
  uint32_t target = 0;
  uint16_t bits = 32;
};

/// "default", or an address with an optional "/bits"; nothing, once the operator is told, for a host
/// that does not resolve.
std::optional<Destination> parse_destination(const std::string& word) {
  if (word == "default") return Destination{0, 0};
  const size_t slash = word.find('/');
  const std::string host = word.substr(0, slash);
  Destination destination;
  if (slash != word.npos) destination.bits = static_cast<uint16_t>(std::atoi(word.c_str() + slash + 1));
  destination.target = lookup_host_address(host);
  if (destination.target == 0) {
    unknown_host(host);
    return std::nullopt;
  }
  return destination;
}

int route_add_command(Args argv) {
  const bool is_private = argv[0].starts_with("addp");
  const auto destination = parse_destination(argv[1]);
  if (!destination) return 1;
  const auto unknown_interface = [&] {
    out_printf("Interface %s unknown\n", argv[2].c_str());
    return 1;
  };
  // Resolving a name may wait, and the interface may be detached meanwhile.
  const Weak<iface> via = find_iface_by_name(argv[2]);
  if (!via) return unknown_interface();
  uint32_t gateway = 0;
  if (argv.size() > 3) {
    gateway = lookup_host_address(argv[3]);
    if (gateway == 0) return unknown_host(argv[3]);
  }
  if (!via) return unknown_interface();
  const auto metric = argv.size() > 4 ? static_cast<uint32_t>(std::atol(argv[4].c_str())) : 1;
  if (!insert_route(destination->target, destination->bits, gateway, via, metric, 0,
                    is_private ? route_private::yes : route_private::no)) {
    out_put_string("Can't add route\n");
  }
  return 0;
}

int route_drop_command(Args argv) {
  const auto destination = parse_destination(argv[1]);
  if (!destination) return 1;
  return remove_route(destination->target, destination->bits);
}

int route_flush_command(Args) {
  if (timer_running(route_default.lifetime)) remove_route(0, 0);
  for (const route_entry* route : route_list()) {
    if (route != &route_default && timer_running(route->lifetime)) remove_route(route->target, route->bits);
  }
  return 0;
}

int route_lookup_command(Args argv) {
  const uint32_t address = lookup_host_address(argv[1]);
  if (address == 0) return unknown_host(argv[1]);
  const route_entry* route = find_route(address);
  if (!route) {
    out_printf("Host %s (%s) unreachable\n", argv[1].c_str(), format_address(address).c_str());
    return 1;
  }
  out_put_string(route_line(row_of(*route)));
  return 0;
}

constexpr command_row<> route_commands[] = {
    {"add", route_add_command, as_call, 3, "route add <dest addr>[/<bits>] <iface> [gateway] [metric]"},
    {"addprivate", route_add_command, as_call, 3,
     "route addprivate <dest addr>[/<bits>] <iface> [gateway] [metric]"},
    {"drop", route_drop_command, as_call, 2},
    {"flush", route_flush_command},
    {"lookup", route_lookup_command, as_call, 2},
    {nullptr},
};

}  // namespace

int route_command(Args argv) {
  if (argv.size() < 2) return route_listing();
  return subcommand_dispatch(route_commands, argv);
}

}  // namespace mirt
