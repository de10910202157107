#pragma once

#include <list>
#include <optional>
#include <vector>

#include "zorv/kernel/iface/iface.h"
#include "zorv/net/ax25/callsign.h"

/// The digipeaters by which stations are reached. Every frame that is sent looks its path up here.
namespace zorv {

enum class Ax25RouteType {
  local,      ///< the operator's, until the station connects
  automatic,  ///< learnt from a frame or a connect command
  permanent,
};

/// How IP is carried to a station.
enum class Ax25IpMode { iface_default, connected, datagram };

struct ax25_route {
  Callsign target{};
  const struct iface* iface = nullptr;
  std::vector<Callsign> digis;
  Ax25RouteType type = Ax25RouteType::automatic;
  Ax25IpMode mode = Ax25IpMode::iface_default;
};

/// Most recently used first. Neither it nor a route is good after a wait.
const std::list<Owned<ax25_route>>& ax25_routes();

ax25_route* ax25_route_lookup(const Callsign& target, const iface& port);

/// Adds or replaces the route, but returns a permanent one as it is. Null for the interface's own
/// callsign, for too many digipeaters, and when memory is short.
ax25_route* ax25_route_add(const Callsign& target, Ax25RouteType type, std::vector<Callsign> digis,
                           const iface& port);

/// False when there is no such route. A permanent one goes only by force.
bool ax25_route_drop(const Callsign& target, const iface& port, bool force);

void ax25_routes_forget(const iface& leaving);

/// The callsigns; or says which name is none, and may wait then.
std::optional<std::vector<Callsign>> ax25_parse_digipeaters(Args names);

/// Makes a route of the words after "connect <interface> <callsign>", which `argv` begins with: an optional
/// "via", then digipeaters, separated by blanks or commas. Returns their number, or says what is wrong
/// and returns 0. May wait then.
int ax25_connect_path(Args argv, const Callsign& target, const iface* port);

}  // namespace zorv
