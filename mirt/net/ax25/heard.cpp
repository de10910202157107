#include "mirt/net/ax25/heard.h"

#include <algorithm>
#include <cstring>

#include "mirt/kernel/core/process.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/ax25/address.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/release.h"
#include "platform/clock.h"

namespace mirt {

int16_t ax25_heard_lock = 0;

namespace {

heard_entry* entries(const iface& interface) { return static_cast<heard_entry*>(interface.heard.get()); }

HeapBytes new_list(uint16_t size) {
  void* block = heap_alloc_wait(size * sizeof(heard_entry));
  std::uninitialized_fill_n(static_cast<heard_entry*>(block), size, heard_entry{});
  return HeapBytes(block);
}

const char* pid_label(uint8_t pid) {
  switch (pid) {
    case ax25_pid::x25: return "X.25";
    case ax25_pid::segment: return "SegFrag";
    case ax25_pid::texnet: return "TexNet";
    case ax25_pid::ip: return "TCP/IP";
    case ax25_pid::arp: return "ARP";
    case ax25_pid::flexnet: return "FlexNet";
    case ax25_pid::netrom: return "NET/ROM";
    case ax25_pid::text: return "IP/CAM";
    default: return "AX.25";
  }
}

std::string time_text(uint32_t time) {
  std::string text = format_ctime(static_cast<std::time_t>(time));
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

void ax25_heard_init(iface& interface) {
  interface.heard = new_list(heard_default_size);
  interface.heard_size = heard_default_size;
  interface.heard_count = 0;
}

heard_entry* ax25_heard_find(iface& interface, const uint8_t* call) {
  heard_entry* const list = entries(interface);
  for (uint16_t i = 0; list && i < interface.heard_size && list[i].time != 0; ++i) {
    if (ax25_addr_equal(list[i].call.data(), call)) return &list[i];
  }
  return nullptr;
}

heard_entry* ax25_heard_new_entry(iface& interface, const uint8_t* call, uint8_t pid) {
  heard_entry* const list = entries(interface);
  if (!list) return nullptr;
  heard_entry* chosen = nullptr;
  if (interface.heard_count < interface.heard_size) {
    chosen = &list[interface.heard_count++];
  } else {
    const auto now = static_cast<uint32_t>(pc::now());
    for (uint16_t i = 0; i < interface.heard_size; ++i) {
      if (list[i].time < now && (!chosen || list[i].time < chosen->time)) chosen = &list[i];
    }
    if (!chosen) return nullptr;
  }
  *chosen = {};
  ax25_addr_copy(chosen->call.data(), call);
  chosen->pid = pid;
  return chosen;
}

void ax25_heard_update(iface& interface, const uint8_t* call, uint8_t pid) {
  if (ax25_heard_lock > 0 || ax25_addr_equal(call, ax25_iface_call(interface))) return;
  heard_entry* entry = ax25_heard_find(interface, call);
  if (!entry) entry = ax25_heard_new_entry(interface, call, pid);
  if (!entry) return;
  entry->pid = pid;
  ++entry->packets;
  entry->time = static_cast<uint32_t>(pc::now());
}

void ax25_heard_resize(iface& interface, uint16_t size) {
  size = std::max<uint16_t>(size, 1);
  const Weak<iface> resized = &interface;
  HeapBytes list = new_list(size);
  if (!resized) return;
  resource_lock(ax25_heard_lock, true);
  if (resized) {
    std::swap(resized->heard, list);
    resized->heard_size = size;
    resized->heard_count = 0;
  }
  resource_unlock(ax25_heard_lock);
}

void ax25_heard_flush(iface& interface) {
  const Weak<iface> flushed = &interface;
  resource_lock(ax25_heard_lock, true);
  if (flushed) {
    flushed->heard_count = 0;
    flushed->frames_sent = 0;
    std::fill_n(entries(*flushed), flushed->heard ? flushed->heard_size : 0, heard_entry{});
  }
  resource_unlock(ax25_heard_lock);
}

void ax25_heard_show(const iface& interface, bool with_header) {
  if (ax25_iface_call(interface)[0] == 0 || !interface.heard) return;
  // The list is copied first: printing may wait, and the list may be replaced meanwhile.
  const std::vector<heard_entry> list(entries(interface), entries(interface) + interface.heard_count);
  if (list.empty()) return;
  if (with_header) {
    if constexpr (release::mirt4) {
      out_printf("Iface: %s\n%-12s%-28s%-11s%s\n", interface.name.c_str(), "Call", "heard", "Call", "heard");
    } else {
      out_printf("Iface: %s\n%-12s%-28s%-11s%-15s\n", interface.name.c_str(), "Call", "Last Heard", "Traffic",
                 "Packets");
    }
  }
  for (size_t i = 0; i < list.size(); ++i) {
    const heard_entry& entry = list[i];
    const std::string call = ax25_addr_to_text(entry.call);
    if constexpr (release::mirt4) {
      const bool left = i % 2 == 0;
      std::string when = format_ctime(static_cast<std::time_t>(entry.time));
      if (left && !when.empty() && when.back() == '\n') when.pop_back();
      out_printf("%-10s%26s%s", call.c_str(), when.c_str(), left ? "    " : "");
    } else {
      out_printf("%-12s%-28s%-11s%-15lu\n", call.c_str(), time_text(entry.time).c_str(), pid_label(entry.pid),
                 static_cast<unsigned long>(entry.packets));
    }
  }
  if (release::mirt4 && list.size() % 2 == 1) out_printf("\n");
}

}  // namespace mirt
