#include <array>
#include <cctype>
#include <optional>

#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/arp/arp.h"
#include "mirt/net/dns/lookup.h"
#include "mirt/net/ip/address.h"

namespace mirt {
namespace {

constexpr const char* add_usage = "arp add <hostid> ether|ax25|netrom <ether addr|callsign>";
constexpr const char* publish_usage = "arp publish <hostid> ether|ax25|netrom <ether addr|callsign>";
constexpr const char* mode_texts[] = {"data]   ", "vc]     ", "ipcam]  ", "def]    "};

int unknown_host(const std::string& text) {
  out_printf("Unknown host %s\n", text.c_str());
  return 1;
}

/// By the first letters, in any case.
std::optional<uint16_t> hardware_type_named(std::string_view word) {
  const auto letter = [&word](size_t i) {
    return i < word.size() ? std::tolower(static_cast<unsigned char>(word[i])) : 0;
  };
  switch (letter(0)) {
    case 'a':
      if (letter(1) == 'r') return arp_hardware::arcnet;
      if (letter(1) == 'x') return arp_hardware::ax25;
      return std::nullopt;
    case 'e': return arp_hardware::ethernet;
    case 'm': return arp_hardware::appletalk;
    case 'n': return arp_hardware::netrom;
    default: return std::nullopt;
  }
}

int arp_add_command(Args argv) {
  const bool publish = argv[0].starts_with("p");
  const uint32_t address = lookup_host_address(argv[1]);
  if (address == 0) return unknown_host(argv[1]);
  const auto type = hardware_type_named(argv[2]);
  if (!type) {
    out_printf("Unknown hardware type %s\n", argv[2].c_str());
    return -1;
  }
  const arp_hardware_row& row = arp_hardware_types[*type];
  if (!row.parse) {
    out_put_string("Attach device first\n");
    return 1;
  }
  // Parsed before the old entry goes, which stays when the address does not convert.
  std::array<uint8_t, 7> hardware{};
  if (row.parse(hardware, argv[3]) == -1) {
    out_printf("Usage: %s\n", publish ? publish_usage : add_usage);
    return 1;
  }
  if (arp_entry* old = find_arp_entry(*type, address)) remove_arp_entry(*old);
  arp_entry* const entry =
      add_arp_entry(address, *type, Bytes(hardware).first(row.address_length), publish, arp_mode::datagram);
  if (!entry) return 1;
  timer_stop(entry->timer);
  entry->timer.duration = 0;
  return 0;
}

int arp_drop_command(Args argv) {
  const uint32_t address = lookup_host_address(argv[1]);
  if (address == 0) return unknown_host(argv[1]);
  const uint16_t type = hardware_type_named(argv[2]).value_or(arp_hardware::netrom);
  arp_entry* const entry = find_arp_entry(type, address);
  if (!entry) return -1;
  remove_arp_entry(*entry);
  return 0;
}

int arp_flush_command(Args) {
  for (arp_entry* chain : arp_table) {
    for (arp_entry* entry = chain; entry;) {
      arp_entry* const next = entry->next;
      if (entry->timer.duration != 0) remove_arp_entry(*entry);
      entry = next;
    }
  }
  return 0;
}

constexpr command_row<> arp_commands[] = {
    {"add", arp_add_command, as_call, 4, add_usage},
    {"drop", arp_drop_command, as_call, 3, "arp drop <hostid> ether|ax25|netrom"},
    {"flush", arp_flush_command},
    {"publish", arp_add_command, as_call, 4, publish_usage},
    {nullptr},
};

}  // namespace

std::string arp_show_table() {
  struct Row {
    uint32_t ip;
    uint16_t type, mode;
    bool pending, published;
    long seconds;
    size_t waiting;
    std::vector<uint8_t> hardware;
  };
  std::vector<Row> rows;
  for (const arp_entry* chain : arp_table) {
    for (const arp_entry* entry = chain; entry; entry = entry->next) {
      rows.push_back({entry->ip_address, entry->hardware_type, entry->mode,
                      entry->state == arp_state::pending, entry->published,
                      static_cast<long>(timer_read_ms(entry->timer) / 1000), entry->pending.size(),
                      entry->hardware_address});
    }
  }
  const ArpCounters& c = arp_counters;
  std::string text =
      strprintf("received %u badtype %u bogus addr %u reqst in %u replies %u reqst out %u\n", c.received,
                c.bad_type, c.bogus_address, c.requests_in, c.replies, c.requests_out);
  text += "IP addr         Type           Time Q Addr\n";
  for (const Row& row : rows) {
    text += strprintf("%-16s", format_address(row.ip).c_str());
    if (row.type == arp_hardware::ax25) {
      text += std::string("AX.25 [") + mode_texts[std::min<uint16_t>(row.mode, 3)];
    } else {
      const char* name = row.type <= arp_hardware::largest ? arp_hardware_names[row.type] : "";
      text += *name ? strprintf("%-15s", name) : strprintf("%-15u", row.type);
    }
    text += strprintf("%-5ld", row.seconds);
    text += row.pending ? strprintf("%-2u", static_cast<unsigned>(row.waiting)) : std::string("  ");
    const auto format = row.type <= arp_hardware::largest ? arp_hardware_types[row.type].format : nullptr;
    text += row.pending || !format ? std::string("[unknown]") : format(row.hardware);
    if (row.published) text += " (published)";
    text += "\n";
  }
  return text;
}

int arp_command(Args argv) {
  if (argv.size() < 2) {
    out_put_string(arp_show_table());
    return 0;
  }
  return subcommand_dispatch(arp_commands, argv);
}

}  // namespace mirt
