#include "mirt/net/ip/route.h"

#include "mirt/kernel/core/bytes.h"
#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/core/weak.h"
#include "mirt/kernel/iface/iface.h"

namespace mirt {

route_entry route_default;

namespace {

constexpr uint16_t private_flag = 1;

std::array<std::array<route_entry*, address_chains>, address_bits> route_table{};

struct {
  uint32_t address = 0;
  route_entry* route = nullptr;
} route_cache;

size_t entries_in_chains = 0;

route_entry*& chain_of(uint32_t target, uint16_t bits) {
  return route_table[bits - 1][static_cast<size_t>(addr_hash7(target))];
}

route_entry* find_in_chain(uint32_t target, uint16_t bits) {
  for (route_entry* entry = chain_of(target, bits); entry; entry = entry->next) {
    if (entry->target == target) return entry;
  }
  return nullptr;
}

void unlink_and_free(route_entry* entry) {
  route_entry*& head = chain_of(entry->target, entry->bits);
  if (entry->prev) {
    entry->prev->next = entry->next;
  } else {
    head = entry->next;
  }
  if (entry->next) entry->next->prev = entry->prev;
  --entries_in_chains;
  entry->~route_entry();
  heap_free(entry);
}

route_entry* link_new_entry(void* block, uint32_t target, uint16_t bits) {
  auto* entry = new (block) route_entry;
  entry->target = target;
  entry->bits = bits;
  route_entry*& head = chain_of(target, bits);
  entry->next = head;
  if (head) head->prev = entry;
  head = entry;
  ++entries_in_chains;
  return entry;
}

/// How many gateways a lookup may follow before it must be going round a circle.
size_t route_count() { return entries_in_chains + 1; }

bool is_encap(const iface* via) { return via == &encap_iface(); }

bool is_own_address(uint32_t address) { return find_iface_by_address(address) != nullptr; }

iface* outgoing(iface* via) { return via && via->forward ? via->forward : via; }

/// The entry of the target and length, or a new one at the head of its chain; null when there is no
/// memory or the interface went meanwhile.
route_entry* find_or_make_entry(uint32_t target, uint16_t bits, iface* via) {
  if (route_entry* entry = find_in_chain(target, bits)) return entry;
  // In mirt4 the allocation can wait for memory, and meanwhile the interface can go, or another
  // process add the same route.
  const Weak<iface> alive = via;
  void* block = heap_alloc(sizeof(route_entry));
  if (!block) return nullptr;
  route_entry* entry = alive ? find_in_chain(target, bits) : nullptr;
  if (entry || !alive) heap_free(block);
  if (!alive) return nullptr;
  return entry ? entry : link_new_entry(block, target, bits);
}

/// Where a route leads and at what cost.
struct route_fields {
  uint32_t target;
  uint16_t bits;
  uint32_t gateway;
  uint32_t metric;
  iface* via;
};

void set_route(route_entry& entry, const route_fields& fields, uint16_t is_private) {
  entry.target = fields.target;
  entry.bits = fields.bits;
  entry.gateway = fields.gateway;
  entry.metric = fields.metric;
  entry.via = fields.via;
  if (is_private == route_private::keep) return;
  entry.flags = static_cast<uint16_t>(is_private == route_private::yes ? entry.flags | private_flag
                                                                       : entry.flags & ~private_flag);
}

/// Restarts the entry's lifetime; a lifetime of 0 leaves it stopped.
void start_lifetime(route_entry& entry, uint32_t lifetime_s) {
  entry.lifetime.function = [route = &entry] { route_expire(*route); };
  timer_stop(entry.lifetime);
  timer_set_ms(entry.lifetime, seconds_to_ms(lifetime_s));
  timer_start(entry.lifetime);
}

/// Whether the entry's gateway is reached only through "encap" routes, which would lead back to it.
/// The walk is bounded, since a circle of other routes that a drop has closed would never end.
bool loops_through_encap(const route_entry& entry) {
  uint32_t next_hop = entry.gateway;
  for (size_t steps = route_count(); steps > 0; --steps) {
    const route_entry* route = find_route(next_hop);
    if (!route || !is_encap(route->via)) return false;
    if (route == &entry) return true;
    next_hop = route->gateway;
  }
  return true;
}

}  // namespace

route_entry* find_route(uint32_t address) {
  if (route_cache.route && route_cache.address == address) return route_cache.route;
  for (uint16_t bits = address_bits; bits >= 1; --bits) {
    if (route_entry* entry = find_in_chain(address & prefix_mask(bits), bits)) {
      route_cache = {address, entry};
      return entry;
    }
  }
  if (!route_default.via) return nullptr;
  route_cache = {address, &route_default};
  return &route_default;
}

route_entry* find_route_exact(uint32_t target, uint16_t bits) {
  if (bits == 0) return route_default.via ? &route_default : nullptr;
  if (bits > address_bits) bits = address_bits;
  return find_in_chain(target & prefix_mask(bits), bits);
}

route_entry* insert_route(uint32_t target, uint16_t bits, uint32_t gateway, iface* via, uint32_t metric,
                          uint32_t lifetime_s, uint16_t is_private) {
  if (!via || (bits == address_bits && is_own_address(target))) return nullptr;
  if (bits > address_bits) bits = address_bits;
  if (is_encap(via) && (gateway == 0 || is_own_address(gateway))) return nullptr;

  target &= prefix_mask(bits);
  route_entry* entry = bits == 0 ? &route_default : find_or_make_entry(target, bits, via);
  if (!entry) return nullptr;
  route_cache = {};
  if (!entry->is_private()) set_route(*entry, {target, bits, gateway, metric, via}, is_private);
  start_lifetime(*entry, lifetime_s);
  if (!loops_through_encap(*entry)) return entry;
  remove_route(entry->target, entry->bits);
  return nullptr;
}

int remove_route(uint32_t target, uint16_t bits) {
  route_cache = {};
  if (bits == 0) {
    timer_stop(route_default.lifetime);
    route_default.via = nullptr;
    return 0;
  }
  if (bits > address_bits) bits = address_bits;
  route_entry* entry = find_in_chain(target & prefix_mask(bits), bits);
  if (!entry) return -1;
  unlink_and_free(entry);
  return 0;
}

void route_expire(route_entry& route) { remove_route(route.target, route.bits); }

uint16_t route_mtu_for(uint32_t address) {
  const route_entry* route = find_route(address);
  const iface* via = route ? outgoing(route->via) : nullptr;
  return via ? via->mtu : 0;
}

uint32_t local_address_towards(uint32_t address) {
  for (size_t steps = route_count(); steps > 0; --steps) {
    if (is_own_address(address)) return address;
    const route_entry* route = find_route(address);
    iface* via = route ? route->via : nullptr;
    if (!via) {
      for (via = iface_list; via && via == &loopback_iface(); via = via->next) {
      }
    }
    if (!via || via == &loopback_iface()) return 0;
    if (!is_encap(via)) return via->forward ? via->forward->address : via->address;
    if (via->address != 0) return via->address;
    if (!route) return 0;
    address = route->gateway;
  }
  return 0;
}

std::vector<route_entry*> route_list() {
  std::vector<route_entry*> routes;
  for (int bits = address_bits; bits >= 1; --bits) {
    for (route_entry* entry : route_table[static_cast<size_t>(bits - 1)]) {
      for (; entry; entry = entry->next) routes.push_back(entry);
    }
  }
  if (route_default.via) routes.push_back(&route_default);
  return routes;
}

void remove_routes_via(const iface& leaving) {
  if (route_default.via == &leaving) remove_route(0, 0);
  for (route_entry* route : route_list()) {
    if (route->via == &leaving) remove_route(route->target, route->bits);
  }
}

}  // namespace mirt
