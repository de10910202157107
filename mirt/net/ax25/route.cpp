#include "mirt/net/ax25/route.h"

#include <algorithm>

#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/net/ax25/ax25.h"
#include "platform/clock.h"

namespace mirt {

std::array<ax25_route_entry*, ax25_route_buckets> ax25_route_table{};
uint32_t ax25_route_holdtime = 2592000;

namespace {

struct call_node {
  call_node* next = nullptr;
  std::array<uint8_t, 8> address{};
};

std::array<call_node*, ax25_set_buckets> ax25_ignore_set{};
std::array<call_node*, ax25_set_buckets> flexnet_station_set{};

int set_lookup(std::array<call_node*, ax25_set_buckets>& set, const uint8_t* given, bool add) {
  std::array<uint8_t, 8> address{};
  std::copy_n(given, ax25_address_length, address.begin());
  const uint32_t bucket = ax25_call_hash(address.data(), ax25_set_buckets);
  for (const call_node* node = set[bucket]; node; node = node->next) {
    if (ax25_addr_equal(node->address.data(), address.data())) return 1;
  }
  if (!add) return 0;
  auto* node = new (heap_alloc_wait(sizeof(call_node))) call_node{set[bucket], address};
  set[bucket] = node;
  return 1;
}

constexpr std::array<Ax25Address, 5> broadcasts = {ax25_addr_constant("QST   "), ax25_addr_constant("NODES "),
                                                   ax25_addr_constant("ID    "), ax25_addr_constant("RMNC  "),
                                                   ax25_addr_constant("FLXNET")};

constexpr std::array<uint8_t, 5 * ax25_address_length + 1> broadcast_bytes = [] {
  std::array<uint8_t, 5 * ax25_address_length + 1> bytes{};
  for (size_t i = 0; i < broadcasts.size(); ++i) {
    for (size_t j = 0; j < ax25_address_length; ++j) bytes[i * ax25_address_length + j] = broadcasts[i][j];
  }
  return bytes;
}();

}  // namespace

const uint8_t* const ax25_broadcast_calls = broadcast_bytes.data();

bool ax25_is_broadcast(const uint8_t* address) {
  for (const uint8_t* call = ax25_broadcast_calls; *call != 0; call += ax25_address_length) {
    if (ax25_addr_equal(call, address)) return true;
  }
  return false;
}

uint32_t ax25_call_hash(const uint8_t* address, uint32_t buckets) {
  // Four bits of each character of the call, then the SSID.
  uint32_t value = 0;
  for (size_t i = 0; i < ax25_call_length; ++i) value = value << 4 | (address[i] >> 1 & 0x0f);
  value = value << 4 | static_cast<uint32_t>(ax25_addr_ssid(address));
  return value % buckets;
}

ax25_route_entry* ax25_route_lookup(const uint8_t* address, bool create) {
  const uint32_t bucket = ax25_call_hash(address, ax25_route_buckets);
  for (ax25_route_entry* entry = ax25_route_table[bucket]; entry; entry = entry->next) {
    if (ax25_addr_equal(entry->call.data(), address)) return entry;
  }
  if (!create) return nullptr;
  auto* entry = new (heap_alloc_wait(sizeof(ax25_route_entry))) ax25_route_entry;
  std::copy_n(address, ax25_address_length, entry->call.begin());
  entry->next = ax25_route_table[bucket];
  ax25_route_table[bucket] = entry;
  return entry;
}

size_t ax25_route_chain(ax25_route_entry* entry,
                        std::array<ax25_route_entry*, ax25_route_walk_limit>& chain) {
  size_t count = 0;
  while (entry && count < chain.size()) {
    if (std::find(chain.begin(), chain.begin() + static_cast<long>(count), entry) !=
        chain.begin() + static_cast<long>(count))
      break;
    chain[count++] = entry;
    entry = entry->via;
  }
  return count;
}

void ax25_route_store_path(const ax25_path& path, iface& interface, bool permanent) {
  const uint8_t* own = ax25_iface_call(interface);
  const size_t addresses = path.addresses();
  size_t at = 1;
  while (at < addresses && !ax25_addr_equal(path.address(at), own)) ++at;
  if (at >= addresses) return;

  std::array<const uint8_t*, ax25_route_walk_limit> walk{};
  size_t count = 0;
  for (size_t step = 1; step <= addresses; ++step) {
    const size_t index = (at + step) % addresses;
    const uint8_t* address = path.address(index);
    if (address[0] == 0 || ax25_addr_equal(address, own)) return;
    for (size_t i = 0; i < count; ++i) {
      if (ax25_addr_equal(walk[i], address)) return;
    }
    if (count == walk.size()) return;
    walk[count++] = address;
    if (index == 0) break;
  }

  const auto now = static_cast<uint32_t>(pc::now());
  ax25_route_entry* previous = nullptr;
  for (size_t i = 0; i < count; ++i) {
    ax25_route_entry* entry = ax25_route_lookup(walk[i], true);
    if (permanent || entry->permanent == 0) {
      entry->via = previous;
      entry->interface = previous ? nullptr : &interface;
      entry->permanent = permanent ? 1 : 0;
    }
    entry->time = now;
    previous = entry;
  }
}

int ax25_ignore_lookup(const uint8_t* address, bool add) {
  Ax25Address base{};
  std::copy_n(address, ax25_address_length, base.begin());
  ax25_addr_base(base.data());
  return set_lookup(ax25_ignore_set, base.data(), add);
}

int flexnet_station_lookup(const uint8_t* address, bool add) {
  return set_lookup(flexnet_station_set, address, add);
}

void ax25_route_forget_iface(const iface& leaving) {
  for (ax25_route_entry* head : ax25_route_table) {
    for (ax25_route_entry* entry = head; entry; entry = entry->next) {
      if (entry->interface == &leaving) entry->interface = nullptr;
    }
  }
  if (ax25_default_iface == &leaving) ax25_default_iface = nullptr;
}

}  // namespace mirt
