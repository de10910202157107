/*
 * Parses the words of a route command and applies them to the AX.25 routing table. Without an
 * action it lists the table. Otherwise it requires action, target and interface, resolves the last
 * two, and only then picks the action. The helpers return 0 for success and 1 for failure, which
 * becomes the command's result.
 */
#include "zorv/kernel/socket/stream.h"
#include "zorv/net/ax25/frame.h"
#include "zorv/net/ax25/route.h"
#include "zorv/net/ax25/subcommands.h"

namespace zorv {
namespace {

/// "route", the action, the target and the interface.
constexpr size_t fixed_words = 4;

int fail(const std::string& message) {
  out_put_string(message + "\n");
  return 1;
}

// The arrays are indexed by the enum values, so their order must follow that of `Ax25RouteType`
// and `Ax25IpMode`. The digipeaters come last because their number varies.
std::string route_line(const ax25_route& route) {
  constexpr const char* types[] = {"Local", "Auto", "Perm"};
  constexpr const char* modes[] = {" IF ", " VC ", " DG "};
  std::string line =
      strprintf("%-10s%-7s%-6s%s", ax25_addr_to_text(route.target).c_str(), route.iface->name.c_str(),
                types[static_cast<int>(route.type)], modes[static_cast<int>(route.mode)]);
  for (const Callsign& digi : route.digis) line += " " + ax25_addr_to_text(digi);
  return line + "\n";
}

int list_routes() {
  std::string text = "Target    Iface  Type  Mode Digipeaters\n";
  for (const auto& route : ax25_routes()) text += route_line(*route);
  out_put_string(text);
  return 0;
}

// The path is measured and parsed before the table is touched, so a bad digipeater changes
// nothing. That case returns 1 without a message from here.
int add_route(const Callsign& target, const iface& port, Ax25RouteType type, Args path) {
  if (path.size() > max_digipeaters) return fail("Too many digipeaters");
  const auto digis = ax25_parse_digipeaters(path);
  if (!digis) return 1;
  return ax25_route_add(target, type, *digis, port) ? 0 : fail("Failed");
}

// Needs a route that is already in the table. Without a mode word it prints that route; otherwise
// it writes the mode straight into the table's entry.
int set_mode(const Callsign& target, const iface& port, Args words) {
  ax25_route* route = ax25_route_lookup(target, port);
  if (!route) return fail("Not in table");
  if (words.empty()) {
    out_put_string(route_line(*route));
    return 0;
  }
  switch (words[0][0]) {
    case 'd': route->mode = Ax25IpMode::datagram; return 0;
    case 'i': route->mode = Ax25IpMode::iface_default; return 0;
    case 'v': route->mode = Ax25IpMode::connected; return 0;
    default: return fail("Unknown mode " + words[0]);
  }
}

}  // namespace

int ax25_route_command(Args argv) {
  if (argv.size() < 2) return list_routes();
  if (argv.size() < fixed_words) {
    return fail(
        "Usage: ax25 route add <target> <iface> [digis...]\n"
        "       ax25 route drop <target> <iface>\n"
        "       ax25 route mode <target> <iface> [mode]\n"
        "       ax25 route perm <target> <iface> [digis...]");
  }
  const auto target = ax25_text_to_addr(argv[2]);
  if (!target) return fail("Bad target " + argv[2]);
  const iface* port = require_iface(argv[3]);
  if (!port) return 1;

  // The check against `fixed_words` makes this valid: with exactly four words the rest is an empty
  // span.
  const Args rest = argv.subspan(fixed_words);
  // Only the first letter counts, so `a` does the same as `add`.
  switch (argv[1][0]) {
    case 'a': return add_route(*target, *port, Ax25RouteType::local, rest);
    case 'p': return add_route(*target, *port, Ax25RouteType::permanent, rest);
    case 'd': return ax25_route_drop(*target, *port, true) ? 0 : fail("Not in table");
    case 'm': return set_mode(*target, *port, rest);
    default: return fail("Unknown command " + argv[1]);
  }
}

}  // namespace zorv
