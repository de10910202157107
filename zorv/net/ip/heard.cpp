#include "zorv/net/ip/heard.h"

#include <algorithm>

#include "zorv/kernel/core/clock.h"

namespace zorv {
namespace {

std::list<Owned<ip_heard_entry>> stations;

/// Brings the station's entry, or a new one, to the front. False when memory is short.
bool bring_to_front(uint32_t address) {
  const auto known = std::find_if(stations.begin(), stations.end(),
                                  [&](const auto& station) { return station->address == address; });
  if (known != stations.end()) {
    stations.splice(stations.begin(), stations, known);
    return true;
  }
  if (ip_heard_limit > 0 && std::ssize(stations) >= ip_heard_limit) stations.pop_back();
  auto station = heap_new<ip_heard_entry>();
  if (!station) return false;
  station->address = address;
  stations.push_front(std::move(station));
  return true;
}

}  // namespace

int16_t ip_heard_limit = 16;

const std::list<Owned<ip_heard_entry>>& ip_heard_list() { return stations; }

void note_ip_heard(uint32_t address, const iface& via) {
  if (!bring_to_front(address)) return;
  ip_heard_entry& station = *stations.front();
  station.via = &via;
  ++station.count;
  station.time = secclock();
}

void ip_heard_flush() { stations.clear(); }

void ip_heard_forget(const iface& via) {
  stations.remove_if([&](const auto& station) { return station->via == &via; });
}

}  // namespace zorv
