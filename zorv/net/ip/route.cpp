#include "zorv/net/ip/route.h"

#include <algorithm>
#include <array>

#include "zorv/net/ip/address.h"

namespace zorv {
namespace {

using Chain = std::vector<Owned<route_entry>>;

/// One row of chains for each prefix length. Row 0 holds only the default route.
std::array<std::array<Chain, address_chains>, address_bits + 1> route_table;

/// The last answer of `find_route`, until the table changes.
struct {
  uint32_t address = 0;
  route_entry* route = nullptr;
} cache;

/// The default route is one and the same route whether or not it is set, and keeps its count.
uint32_t default_route_uses = 0;

Chain& chain_of(uint32_t masked_target, unsigned bits) {
  return route_table[bits][addr_hash7(masked_target)];
}

void route_expire(const route_entry& route) { remove_route(route.target, route.bits); }

route_entry& link_route(Owned<route_entry> route, uint32_t target, unsigned bits) {
  route->target = target & prefix_mask(bits);
  route->bits = bits;
  route->timer.function = [&expiring = *route] { route_expire(expiring); };
  Chain& chain = chain_of(route->target, bits);
  return **chain.insert(chain.begin(), std::move(route));
}

const iface* first_real_iface() {
  for (const auto& candidate : interfaces()) {
    if (candidate.get() != &loopback_iface()) return candidate.get();
  }
  return nullptr;
}

}  // namespace

route_entry* insert_route(uint32_t target, unsigned bits, uint32_t gateway, iface* via, uint32_t metric,
                          uint32_t lifetime_s, bool is_private) {
  bits = std::min(bits, address_bits);
  if (!via || (bits == address_bits && find_iface_by_address(target))) return nullptr;

  // The wait for memory comes first, so that nothing found below can change.
  const Weak<iface> still_attached = via;
  auto spare = find_route_exact(target, bits) ? nullptr : heap_new_wait<route_entry>();
  if (!still_attached) return nullptr;

  route_entry* route = find_route_exact(target, bits);
  if (!route) {
    route = &link_route(std::move(spare), target, bits);
    if (bits == 0) route->uses = default_route_uses;
  }
  route->gateway = gateway;
  route->metric = metric;
  route->via = via;
  route->is_private = is_private;
  timer_start_ms(route->timer, seconds_to_ms(lifetime_s));
  cache = {};
  return route;
}

int remove_route(uint32_t target, unsigned bits) {
  const route_entry* route = find_route_exact(target, bits);
  if (!route) return bits == 0 ? 0 : -1;
  if (route->bits == 0) default_route_uses = route->uses;
  std::erase_if(chain_of(route->target, route->bits),
                [&](const auto& entry) { return entry.get() == route; });
  cache = {};
  return 0;
}

void remove_routes_if(const std::function<bool(const route_entry&)>& unwanted) {
  for (const route_entry* route : route_list()) {
    if (unwanted(*route)) remove_route(route->target, route->bits);
  }
}

route_entry* find_route_exact(uint32_t target, unsigned bits) {
  bits = std::min(bits, address_bits);
  target &= prefix_mask(bits);
  for (const auto& route : chain_of(target, bits)) {
    if (route->target == target) return route.get();
  }
  return nullptr;
}

route_entry* find_route(uint32_t address) {
  if (cache.route && cache.address == address) return cache.route;
  for (unsigned bits = address_bits + 1; bits-- > 0;) {
    route_entry* route = find_route_exact(address, bits);
    if (!route) continue;
    if (route->via == &loopback_iface()) return nullptr;
    cache = {address, route};
    return route;
  }
  return nullptr;
}

uint32_t local_address_towards(uint32_t address) {
  if (find_iface_by_address(address)) return address;
  const route_entry* route = find_route(address);
  const iface* via = route ? route->via : first_real_iface();
  if (!via) return 0;
  return via->forward ? via->forward->addr : via->addr;
}

uint16_t mtu_towards(uint32_t address) {
  const route_entry* route = find_route(address);
  return route ? route->outgoing().mtu : 0;
}

std::vector<const route_entry*> route_list() {
  std::vector<const route_entry*> routes;
  for (auto row = route_table.rbegin(); row != route_table.rend(); ++row) {
    for (const Chain& chain : *row) {
      for (const auto& route : chain) routes.push_back(route.get());
    }
  }
  return routes;
}

}  // namespace zorv
