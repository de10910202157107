#include "mirt/route_files.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "mirt/kernel/core/process.h"
#include "mirt/kernel/core/timer.h"
#include "mirt/kernel/files/file_open.h"
#include "mirt/kernel/files/paths.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/net/arp/arp.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/ax25/route.h"
#include "mirt/net/ip/route.h"
#include "platform/clock.h"

namespace mirt {
namespace {

constexpr size_t ip_record_size = 18;
constexpr size_t arp_header_size = 12;
constexpr size_t ax25_record_size = 22;
constexpr uint8_t arp_file_version = 3;
constexpr size_t longest_arp_address = 256;
constexpr uint32_t no_gateway = 0xFFFFFFFF;

timer_record save_timer;

void put16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
  put16(out, static_cast<uint16_t>(value));
  put16(out, static_cast<uint16_t>(value >> 16));
}

uint16_t get16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }
uint32_t get32(const uint8_t* at) { return get16(at) | static_cast<uint32_t>(get16(at + 2)) << 16; }

/// The work file takes the place of the old one only when all of it reached the disk; otherwise the old
/// one stays and the work file goes.
void write_file(NodePath work, NodePath target, const std::vector<uint8_t>& bytes) {
  pc::File file = open_file_logged(node_path(work), "wb", 0, true);
  if (!file) return;
  // A failed write sticks, so the commit that the replacement begins with reports it.
  file.write(bytes);
  pc::replace(std::move(file), node_path(target));
}

std::vector<uint8_t> read_file(NodePath which) {
  std::vector<uint8_t> bytes;
  pc::File file = open_file_logged(node_path(which), "rb", 0, true);
  if (!file) return bytes;
  std::array<uint8_t, 4096> block;
  while (const size_t count = file.read(block))
    bytes.insert(bytes.end(), block.begin(), block.begin() + count);
  return bytes;
}

/// Routes through "loopback" and "encap" have no number of their own, and would come back on the first
/// interface attached.
bool is_saved(const route_entry& route) {
  return route.target != 0 && route.flags == 0 && route.via && route.via != &loopback_iface() &&
         route.via != &encap_iface();
}

std::vector<uint8_t> ip_routes() {
  std::vector<uint8_t> out;
  for (const route_entry* route : route_list()) {
    if (!is_saved(*route)) continue;
    put32(out, route->target);
    put16(out, route->bits);
    put32(out, route->gateway == 0 ? no_gateway : route->gateway);
    put16(out, route->via->number);
    put32(out, route->metric);
    put16(out, route->flags);
  }
  return out;
}

std::vector<uint8_t> arp_entries() {
  std::vector<uint8_t> out{arp_file_version};
  for (const arp_entry* head : arp_table) {
    for (const arp_entry* entry = head; entry; entry = entry->next) {
      if (entry->hardware_address.empty() || entry->state != arp_state::valid) continue;
      put32(out, entry->ip_address);
      put16(out, entry->hardware_type);
      put16(out, entry->mode);
      put16(out, static_cast<uint16_t>(entry->hardware_address.size()));
      out.push_back(entry->published ? 1 : 0);
      out.push_back(0);
      out.insert(out.end(), entry->hardware_address.begin(), entry->hardware_address.end());
    }
  }
  return out;
}

bool is_stale(const ax25_route_entry& entry, uint32_t now) {
  return uint64_t{entry.time} + ax25_route_holdtime < now;
}

/// The fresh entries, and every entry that one of them reaches through its vias, which must stay while
/// it is named.
std::set<const ax25_route_entry*> ax25_routes_kept(uint32_t now) {
  std::set<const ax25_route_entry*> kept;
  for (const ax25_route_entry* head : ax25_route_table) {
    for (const ax25_route_entry* entry = head; entry; entry = entry->next) {
      if (is_stale(*entry, now)) continue;
      for (const ax25_route_entry* step = entry; step && kept.insert(step).second; step = step->via) {
      }
    }
  }
  return kept;
}

/// Frees the stale entries as it goes.
std::vector<uint8_t> ax25_routes() {
  const auto now = static_cast<uint32_t>(pc::now());
  const auto kept = ax25_routes_kept(now);
  std::vector<uint8_t> out;
  for (ax25_route_entry*& head : ax25_route_table) {
    for (ax25_route_entry** link = &head; *link;) {
      ax25_route_entry* const entry = *link;
      if (!kept.contains(entry)) {
        *link = entry->next;
        entry->~ax25_route_entry();
        heap_free(entry);
        continue;
      }
      out.insert(out.end(), entry->call.begin(), entry->call.end());
      std::array<uint8_t, 8> via{};
      if (entry->via) via = entry->via->call;
      out.insert(out.end(), via.begin(), via.end());
      put16(out, entry->interface ? entry->interface->number : 0xFFFF);
      put32(out, entry->time);
      link = &entry->next;
    }
  }
  return out;
}

iface* attached_by_number(uint16_t number) {
  for (iface* each = iface_list; each; each = each->next) {
    if (each != &loopback_iface() && each != &encap_iface() && each->number == number) return each;
  }
  return nullptr;
}

void load_ip_routes() {
  const auto bytes = read_file(NodePath::iproute_dat);
  for (size_t at = 0; at + ip_record_size <= bytes.size(); at += ip_record_size) {
    const uint8_t* record = &bytes[at];
    iface* const via = attached_by_number(get16(record + 10));
    if (!via) continue;
    const uint32_t gateway = get32(record + 6);
    insert_route(get32(record), get16(record + 4), gateway == no_gateway ? 0 : gateway, via,
                 get32(record + 12), 0, static_cast<uint16_t>(get16(record + 16) & 0xFF));
  }
}

void load_arp_entries() {
  const auto bytes = read_file(NodePath::arproute_dat);
  if (bytes.empty() || bytes[0] != arp_file_version) return;
  for (size_t at = 1; at + arp_header_size <= bytes.size();) {
    const uint8_t* header = &bytes[at];
    const uint16_t length = get16(header + 8);
    if (length > longest_arp_address || at + arp_header_size + length > bytes.size()) return;
    const uint32_t address = get32(header);
    const uint16_t type = get16(header + 4);
    const uint16_t mode = get16(header + 6);
    const bool published = header[10] != 0;
    const std::vector<uint8_t> hardware(header + arp_header_size, header + arp_header_size + length);
    at += arp_header_size + length;
    if (type > arp_hardware::largest) continue;
    // The learned entries stay for good: they are saved again, and go only by hand.
    if (arp_entry* entry = add_arp_entry(address, type, hardware, published, mode)) {
      timer_stop(entry->timer);
      entry->timer.duration = 0;
    }
  }
}

void load_ax25_routes() {
  const auto bytes = read_file(NodePath::axroute_dat);
  const auto now = static_cast<uint32_t>(pc::now());
  for (size_t at = 0; at + ax25_record_size <= bytes.size(); at += ax25_record_size) {
    const uint8_t* record = &bytes[at];
    const uint32_t time = get32(record + 18);
    if (uint64_t{time} + ax25_route_holdtime < now) continue;
    ax25_route_entry* const entry = ax25_route_lookup(record, true);
    if (record[8] != 0) entry->via = ax25_route_lookup(record + 8, true);
    const auto number = static_cast<int16_t>(get16(record + 16));
    if (number >= 0 && number < next_iface_number) {
      iface* const via = attached_by_number(static_cast<uint16_t>(number));
      entry->interface = via && via->output == ax25_send_ui_routed ? via : nullptr;
    }
    entry->time = time;
  }
}

}  // namespace

int save_command(Args argv) {
  if (argv.size() > 1) {
    timer_stop(save_timer);
    save_timer.function = route_files_save;
    timer_set_ms(save_timer,
                 seconds_to_ms(static_cast<uint32_t>(std::strtoul(argv[1].c_str(), nullptr, 10))));
    timer_start(save_timer);
    return 0;
  }
  out_printf("Save timer %lu/%lu s\n", static_cast<unsigned long>(timer_read_ms(save_timer) / 1000),
             static_cast<unsigned long>(uint64_t{save_timer.duration} * ms_per_tick / 1000));
  return 0;
}

void route_files_save() {
  timer_stop(save_timer);
  write_file(NodePath::iproute_tmp, NodePath::iproute_dat, ip_routes());
  proc_yield();
  write_file(NodePath::arproute_tmp, NodePath::arproute_dat, arp_entries());
  proc_yield();
  write_file(NodePath::axroute_tmp, NodePath::axroute_dat, ax25_routes());
  proc_yield();
  timer_start(save_timer);
}

void route_files_load() {
  load_ip_routes();
  load_arp_entries();
  load_ax25_routes();
}

}  // namespace mirt
