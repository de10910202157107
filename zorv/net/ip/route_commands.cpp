#include <algorithm>

#include "zorv/kernel/command/setters.h"
#include "zorv/kernel/console/session.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"
#include "zorv/net/ip/address.h"
#include "zorv/net/ip/commands.h"
#include "zorv/net/ip/host_argument.h"
#include "zorv/net/ip/listings.h"
#include "zorv/net/ip/route.h"
#include "zorv/net/ip/table_lines.h"

namespace zorv {
namespace {

constexpr const char* route_heading = "Destination      Len Interface Gateway          Metric P Timer  Use\n";

bool sort_routes = true;

/// What a route's line shows, copied because looking up its names may wait.
struct RouteRow {
  explicit RouteRow(const route_entry& route)
      : target{route.target, route.bits},
        gateway(route.gateway),
        metric(route.metric),
        uses(route.uses),
        is_private(route.is_private),
        iface_name(route.via->name),
        lifetime(timer_running(route.timer) ? std::to_string(timer_read_ms(route.timer) / 1000) : "man") {}

  AddressPrefix target;
  uint32_t gateway;
  uint32_t metric;
  uint32_t uses;
  bool is_private;
  std::string iface_name;
  std::string lifetime;
};

std::vector<RouteRow> route_rows() {
  std::vector<RouteRow> rows;
  for (const route_entry* route : route_list()) rows.emplace_back(*route);
  return rows;
}

/// May wait.
TableLine format_route_line(const RouteRow& route) {
  const auto [address, bits] = route.target;
  const std::string target = bits == 0 ? "default" : format_address(address);
  const std::string gateway = route.gateway == 0 ? "" : format_address(route.gateway);
  return {bits == address_bits ? host_sort_key(address) : address_sort_key(address),
          strprintf("%-16.16s %-4u%-9.9s %-16.16s %-6u %c %-7s%u", target.c_str(), bits,
                    route.iface_name.c_str(), gateway.c_str(), route.metric, route.is_private ? 'P' : ' ',
                    route.lifetime.c_str(), route.uses)};
}

int print_routes(const std::vector<RouteRow>& rows, bool sorted) {
  out_put_string(route_heading);
  std::vector<TableLine> lines;
  for (const RouteRow& row : rows) lines.push_back(format_route_line(row));
  const bool ends_in_default = !rows.empty() && rows.back().target.bits == 0;
  if (sorted) std::sort(lines.begin(), ends_in_default ? lines.end() - 1 : lines.end());
  print_table_lines(lines);
  return 0;
}

/// The larger a directly attached network is, the worse it counts.
uint32_t direct_metric(unsigned bits) { return bits > 0 && bits < address_bits ? (39 - bits) * 5 / 17 : 1; }

int route_add_command(Args argv) {
  const auto target = require_prefix(argv[1], "default");
  if (!target) return 1;
  const Weak<iface> via = iface_argument(argv[2]);
  if (!via) return 1;

  const std::string gateway_word = argv.size() > 3 ? argv[3] : "";
  const bool direct = gateway_word == "direct";
  const auto gateway = argv.size() > 3 && !direct ? require_host(gateway_word) : 0;
  if (!gateway) return 1;
  uint32_t metric = direct ? direct_metric(target->bits) : 1;
  if (argv.size() > 4) metric = static_cast<uint32_t>(parse_decimal(argv[4]));

  const bool is_private = starts_with_nocase(argv[0], "addp");
  if (!insert_route(target->address, target->bits, *gateway, via, metric, 0, is_private)) {
    out_printf("Can't add route to %s/%u via %s %s\n", format_address(target->address).c_str(), target->bits,
               argv[2].c_str(), gateway_word.c_str());
  }
  return 0;
}

int route_drop_command(Args argv) {
  const auto target = require_prefix(argv[1], "default");
  return target ? remove_route(target->address, target->bits) : 1;
}

int route_flush_command(Args) {
  remove_routes_if([](const route_entry& route) { return timer_running(route.timer); });
  return 0;
}

int route_lookup_command(Args argv) {
  const auto address = require_host(argv[1]);
  if (!address) return 1;
  if (const route_entry* route = find_route(*address)) return print_routes({RouteRow(*route)}, false);
  out_printf("Host %s (%s) unreachable\n", argv[1].c_str(), format_address(*address).c_str());
  return 1;
}

int route_sort_command(Args argv) { return param_set_bool(sort_routes, "Route Sort flag", argv); }

constexpr command_row<> route_commands[] = {
    {"add", route_add_command, as_call, 3,
     "route add <dest addr>[/<bits>] <if name> [<gateway> | direct [metric]]"},
    {"addprivate", route_add_command, as_call, 3,
     "route addprivate <dest addr>[/<bits>] <if name> [<gateway> | direct [metric]]"},
    {"drop", route_drop_command, as_call, 2, "route drop <dest addr>[/<bits>]"},
    {"flush", route_flush_command},
    {"lookup", route_lookup_command, as_call, 2, "route lookup <dest addr>"},
    {"sort", route_sort_command},
};

}  // namespace

int route_command(Args argv) {
  if (argv.size() > 1) return subcommand_dispatch(route_commands, argv);
  const PagedOutput paged;
  return print_routes(route_rows(), sort_routes);
}

int print_public_routes() {
  auto rows = route_rows();
  std::erase_if(rows, [](const RouteRow& row) { return row.is_private; });
  return print_routes(rows, false);
}

}  // namespace zorv
