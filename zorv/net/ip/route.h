#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zorv/kernel/core/timer.h"
#include "zorv/kernel/iface/iface.h"

/// The IP routing table. A route can be dropped during any wait; no call here waits unless it says so.
namespace zorv {

struct route_entry {
  uint32_t target = 0;   ///< masked to `bits`
  unsigned bits = 0;     ///< 0 only in the default route
  uint32_t gateway = 0;  ///< 0 when the destination itself is the next hop
  uint32_t metric = 0;   ///< the lookup ignores it
  iface* via = nullptr;  ///< never null; the loopback interface makes the destinations unreachable
  bool is_private = false;
  timer_record timer;  ///< runs while the route has a lifetime
  uint32_t uses = 0;

  /// Where its datagrams really leave.
  iface& outgoing() const { return via->forward ? *via->forward : *via; }
};

/// Adds a route, or changes the one with that target and prefix length. A `lifetime_s` of 0 is for ever.
/// Null without an interface, and for a host route to the node itself. May wait for memory.
route_entry* insert_route(uint32_t target, unsigned bits, uint32_t gateway, iface* via, uint32_t metric,
                          uint32_t lifetime_s, bool is_private);

/// -1 when there is no such route. Dropping the default route always succeeds.
int remove_route(uint32_t target, unsigned bits);
void remove_routes_if(const std::function<bool(const route_entry&)>& unwanted);

/// The longest match; null when there is none or it leads to the loopback interface.
route_entry* find_route(uint32_t address);
route_entry* find_route_exact(uint32_t target, unsigned bits);

/// The node's own address as a source towards that one; 0 when it has no interface.
uint32_t local_address_towards(uint32_t address);

/// 0 without a route.
uint16_t mtu_towards(uint32_t address);

/// Every route, the longest prefixes first and so the default route last. Good until a wait.
std::vector<const route_entry*> route_list();

}  // namespace zorv
