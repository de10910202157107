#pragma once

#include <array>
#include <cstdint>

#include "mirt/kernel/core/weak.h"
#include "mirt/net/ax25/frame.h"

/// The AX.25 route table, learned from every path to or through the node, and the two call sets.
namespace mirt {

struct iface;

struct ax25_route_entry {
  std::array<uint8_t, 8> call{};    ///< the address, as it was copied, and a spare byte
  ax25_route_entry* via = nullptr;  ///< one hop nearer to the node; null when heard directly
  iface* interface = nullptr;       ///< only on entries without a via
  uint16_t permanent = 0;
  uint32_t time = 0;                 ///< seconds since 1970 when last learned
  ax25_route_entry* next = nullptr;  ///< in its bucket
};

constexpr size_t ax25_route_buckets = 499;
constexpr size_t ax25_set_buckets = 23;

/// A chain is walked to its ninth station at most, and not past one that it has met.
constexpr size_t ax25_route_walk_limit = 9;

extern std::array<ax25_route_entry*, ax25_route_buckets> ax25_route_table;
extern uint32_t ax25_route_holdtime;  ///< seconds; 30 days

/// The stations of the set-up broadcast calls, ended by a zero byte.
extern const uint8_t* const ax25_broadcast_calls;
bool ax25_is_broadcast(const uint8_t* address);

uint32_t ax25_call_hash(const uint8_t* address, uint32_t buckets);

ax25_route_entry* ax25_route_lookup(const uint8_t* address, bool create);

/// The chain from the entry towards the node through the vias, the entry first, bounded as above.
size_t ax25_route_chain(ax25_route_entry* entry, std::array<ax25_route_entry*, ax25_route_walk_limit>& chain);

/// Learns a path that names `interface`'s own call: the stations beyond the node, the nearest first.
void ax25_route_store_path(const ax25_path& path, iface& interface, bool permanent);

int ax25_ignore_lookup(const uint8_t* address, bool add);
int flexnet_station_lookup(const uint8_t* address, bool add);

/// Forgets the interface in every entry, and as the default.
void ax25_route_forget_iface(const iface& leaving);

}  // namespace mirt
