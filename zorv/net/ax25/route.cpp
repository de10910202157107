#include "zorv/net/ax25/route.h"

#include <algorithm>

#include "zorv/kernel/socket/stream.h"
#include "zorv/net/ax25/frame.h"
#include "zorv/net/ax25/settings.h"

namespace zorv {
namespace {

std::list<Owned<ax25_route>> routes;

/// "connect", the interface and the callsign.
constexpr size_t words_before_path = 3;

/// The digipeaters' names; none when the path is badly formed.
std::vector<std::string> split_path(Args words) {
  std::vector<std::string> names;
  for (const std::string& word : words) {
    if (word.starts_with(",,")) return {};
    if (std::string_view("via").starts_with(word)) continue;
    for (std::string& name : split_words(word, ",")) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

const std::list<Owned<ax25_route>>& ax25_routes() { return routes; }

ax25_route* ax25_route_lookup(const Callsign& target, const iface& port) {
  const auto found = std::find_if(routes.begin(), routes.end(), [&](const auto& route) {
    return route->iface == &port && ax25_addr_equal(route->target, target);
  });
  if (found == routes.end()) return nullptr;
  routes.splice(routes.begin(), routes, found);
  return found->get();
}

ax25_route* ax25_route_add(const Callsign& target, Ax25RouteType type, std::vector<Callsign> digis,
                           const iface& port) {
  if (digis.size() > max_digipeaters || callsign_matches(iface_callsign(port), target)) return nullptr;

  ax25_route* route = ax25_route_lookup(target, port);
  if (route && route->type == Ax25RouteType::permanent) return route;
  if (!route) {
    auto record = heap_new<ax25_route>();
    if (!record) return nullptr;
    route = routes.emplace_front(std::move(record)).get();
  }
  *route = {.target = target, .iface = &port, .digis = std::move(digis), .type = type};
  route->target[ssid_index] &= ssid_bits::ssid;
  return route;
}

bool ax25_route_drop(const Callsign& target, const iface& port, bool force) {
  const ax25_route* route = ax25_route_lookup(target, port);
  if (!route) return false;
  if (force || route->type != Ax25RouteType::permanent) routes.pop_front();  // where the lookup put it
  return true;
}

void ax25_routes_forget(const iface& leaving) {
  routes.remove_if([&](const auto& route) { return route->iface == &leaving; });
}

std::optional<std::vector<Callsign>> ax25_parse_digipeaters(Args names) {
  std::vector<Callsign> digis;
  for (const std::string& name : names) {
    const auto digi = ax25_text_to_addr(name);
    if (!digi) {
      out_printf("Bad digipeater %s\n", name.c_str());
      return std::nullopt;
    }
    digis.push_back(*digi);
  }
  return digis;
}

int ax25_connect_path(Args argv, const Callsign& target, const iface* port) {
  const auto names = split_path(argv.subspan(std::min(argv.size(), words_before_path)));
  if (names.empty() || names.size() > max_digipeaters || !port) {
    out_printf("Too many digipeaters, or badly formed command.\n");
    return 0;
  }
  const auto digis = ax25_parse_digipeaters(names);
  if (!digis) return 0;
  if (!ax25_route_add(target, Ax25RouteType::automatic, *digis, *port)) {
    out_printf("AX25 route add failed\n");
    return 0;
  }
  return static_cast<int>(digis->size());
}

}  // namespace zorv
