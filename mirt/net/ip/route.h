#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "mirt/kernel/core/timer.h"
#include "mirt/net/ip/address.h"

/// The IP routing table: the longest prefix wins, over 32 prefix lengths of `addr_hash7`'s chains, with a
/// default route beside them and a cache of the last lookup. Only an insertion may wait: in mirt4, for
/// memory.
namespace mirt {

struct iface;

struct route_entry {
  route_entry* prev = nullptr;  ///< in its hash chain
  route_entry* next = nullptr;
  uint32_t target = 0;   ///< masked to `bits`
  uint16_t bits = 0;     ///< 1 to 32; 0 only in the default route
  uint32_t gateway = 0;  ///< 0 when the destination is on the interface itself
  uint32_t metric = 0;   ///< shown, never compared
  iface* via = nullptr;  ///< null in a default route that is not in use
  uint16_t flags = 0;
  timer_record lifetime;  ///< runs while the route has one
  uint32_t uses = 0;      ///< datagrams forwarded through it

  bool is_private() const { return (flags & 1) != 0; }
};

/// For `insert_route`: set the private flag, clear it, or keep the one that an existing entry has.
namespace route_private {
constexpr uint16_t no = 0;
constexpr uint16_t yes = 1;
constexpr uint16_t keep = 3;
}  // namespace route_private

/// Adds a route, or changes the one of that target and prefix length unless it is private. A lifetime
/// of 0 is for ever. Null without an interface, for a host route to one of the node's own addresses, for
/// an "encap" route without a proper gateway, when the heap has no room, and for a route whose gateway
/// is reached only through it.
route_entry* insert_route(uint32_t target, uint16_t bits, uint32_t gateway, iface* via, uint32_t metric,
                          uint32_t lifetime_s, uint16_t is_private);

/// Bits 0 is the default route. -1 when there is no such route.
int remove_route(uint32_t target, uint16_t bits);

/// The expiry of a route's lifetime: it goes.
void route_expire(route_entry& route);

/// The longest match, else the default route when it is in use; null for none.
route_entry* find_route(uint32_t address);

/// Exactly that target and length; bits 0 is the default route when it is in use.
route_entry* find_route_exact(uint32_t target, uint16_t bits);

/// The MTU of the interface that the route to the address leaves by; 0 without one.
uint16_t route_mtu_for(uint32_t address);

/// The source address of the node towards that one; 0 when it has none.
uint32_t local_address_towards(uint32_t address);

/// Every route in the order of the listing, the default route last. Good until the table changes.
std::vector<route_entry*> route_list();

/// The default route, in use while its interface is set.
extern route_entry route_default;

/// Removes every route through an interface that is going away, the default route too.
void remove_routes_via(const iface& leaving);

}  // namespace mirt
