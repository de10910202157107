#include "zorv/net/ax25/heard.h"

#include <algorithm>
#include <list>

#include "zorv/kernel/core/clock.h"
#include "zorv/net/ax25/settings.h"

namespace zorv {

Ax25HeardSettings ax25_heard_settings;

namespace {

struct ax25_heard_entry {
  Callsign call{};
  const struct iface* iface = nullptr;
  uint32_t time = 0;  ///< by `secclock`
  uint32_t count = 0;
};

/// Most recently heard first.
using HeardList = std::list<Owned<ax25_heard_entry>>;
HeardList ax25_heard_sources;
HeardList ax25_heard_dests;

/// Noise decodes as callsigns too; most of it fails this test.
bool looks_like_callsign(const Callsign& call) {
  return std::all_of(call.begin(), call.begin() + callsign_characters, [](uint8_t shifted) {
    const int c = shifted >> 1;
    return is_digit(c) || is_upper(c) || c == ' ';
  });
}

HeardList::iterator ax25_heard_find(HeardList& list, const iface& port, const Callsign& call) {
  return std::find_if(list.begin(), list.end(), [&](const auto& entry) {
    return entry->iface == &port && ax25_addr_equal(entry->call, call);
  });
}

void record(HeardList& list, int filter_bit, const iface& port, const Callsign& call) {
  if (ax25_heard_settings.heard_filter & filter_bit) return;
  if (!(port.flags & iface_flag::ax25_heard) || !looks_like_callsign(call)) return;

  if (const auto known = ax25_heard_find(list, port, call); known != list.end()) {
    list.splice(list.begin(), list, known);
  } else {
    if (!list.empty() && std::ssize(list) == ax25_heard_settings.hsize) list.pop_back();
    auto entry = heap_new<ax25_heard_entry>(ax25_heard_entry{.call = call, .iface = &port});
    if (!entry) return;
    list.push_front(std::move(entry));
  }
  ++list.front()->count;
  list.front()->time = secclock();
}

std::string time_since(uint32_t seconds) {
  return format_duration(static_cast<int32_t>(secclock() - seconds));
}

/// Empty for a station that has never been heard itself.
std::string time_since_heard(const iface& port, const Callsign& call) {
  if (ax25_addr_equal(call, iface_callsign(port))) return time_since(port.last_sent);
  const auto source = ax25_heard_find(ax25_heard_sources, port, call);
  return source == ax25_heard_sources.end() ? "" : time_since((*source)->time);
}

}  // namespace

void ax25_heard_source_update(const iface& port, const Callsign& call) {
  record(ax25_heard_sources, heard_filter_bit::sources, port, call);
}

void ax25_heard_dest_update(const iface& port, const Callsign& call) {
  record(ax25_heard_dests, heard_filter_bit::destinations, port, call);
}

void ax25_heard_flush() {
  ax25_heard_sources.clear();
  ax25_heard_dests.clear();
}

void ax25_heard_forget(const iface& leaving) {
  const auto heard_there = [&](const auto& entry) { return entry->iface == &leaving; };
  ax25_heard_sources.remove_if(heard_there);
  ax25_heard_dests.remove_if(heard_there);
}

std::string ax25_heard_text(const iface& port) {
  if (port.hwaddr.size() != callsign_length) return "";
  std::string text = "Interface  Station   Time since send  Pkts sent\n";
  text += strprintf("%-9s  %-9s   %12s    %7u\n", port.name.c_str(), ax25_format_addr(port.hwaddr).c_str(),
                    time_since(port.last_sent).c_str(), port.frames_sent);
  text += "Station   Time since heard Pkts rcvd : Station   Time since heard Pkts rcvd\n";

  bool right_column = false;
  for (const auto& entry : ax25_heard_sources) {
    if (entry->iface != &port) continue;
    const std::string cell = strprintf("%-9s   %12s    %7u", ax25_addr_to_text(entry->call).c_str(),
                                       time_since(entry->time).c_str(), entry->count);
    text += right_column ? "  : " + cell + "\n" : cell;
    right_column = !right_column;
  }
  return right_column ? text + "\n" : text;
}

std::string ax25_heard_text() {
  std::string text;
  for (const auto& port : interfaces()) {
    if (is_ax25(*port) && (port->flags & iface_flag::ax25_heard)) text += ax25_heard_text(*port);
  }
  return text;
}

std::string ax25_dest_text(const iface& port) {
  if (port.hwaddr.size() != callsign_length) return "";
  std::string text = port.name + ":\nStation   Last ref         Last heard           Pkts\n";
  for (const auto& entry : ax25_heard_dests) {
    if (entry->iface != &port) continue;
    text +=
        strprintf("%-10s%-17s%-17s%8u\n", ax25_addr_to_text(entry->call).c_str(),
                  time_since(entry->time).c_str(), time_since_heard(port, entry->call).c_str(), entry->count);
  }
  return text;
}

std::string ax25_dest_text() {
  std::string text;
  for (const auto& port : interfaces()) {
    if (is_ax25(*port)) text += ax25_dest_text(*port);
  }
  return text;
}

}  // namespace zorv
