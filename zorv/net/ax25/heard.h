#pragma once

#include <cstdint>
#include <string>

#include "zorv/kernel/iface/iface.h"
#include "zorv/net/ax25/callsign.h"

/// The stations that frames came from, and those that they were sent to, on each interface.
namespace zorv {

namespace heard_filter_bit {
constexpr int sources = 1;
constexpr int destinations = 2;
}  // namespace heard_filter_bit

struct Ax25HeardSettings {
  int16_t hsize = 0;         ///< most entries in each list, unless 0
  int16_t heard_filter = 0;  ///< which lists are not kept
};
extern Ax25HeardSettings ax25_heard_settings;

/// Count one frame. Nothing in this file waits.
void ax25_heard_source_update(const iface& port, const Callsign& call);
void ax25_heard_dest_update(const iface& port, const Callsign& call);

void ax25_heard_flush();
void ax25_heard_forget(const iface& leaving);

/// One interface's sources, as `ax25 heard` shows them; and those of every interface that logs them.
std::string ax25_heard_text(const iface& port);
std::string ax25_heard_text();

/// The same for the destinations.
std::string ax25_dest_text(const iface& port);
std::string ax25_dest_text();

}  // namespace zorv
