#include <algorithm>

#include "zorv/kernel/command/setters.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"
#include "zorv/net/ip/address.h"
#include "zorv/net/ip/arp.h"
#include "zorv/net/ip/arp_table.h"
#include "zorv/net/ip/commands.h"
#include "zorv/net/ip/host_argument.h"
#include "zorv/net/ip/table_lines.h"

namespace zorv {
namespace {

constexpr const char* add_usage = "arp add <hostid> ether|ax25|netrom|arcnet|mac <hardware addr> <iface>";
constexpr const char* publish_usage =
    "arp publish <hostid> ether|ax25|netrom|arcnet|mac <hardware addr> <iface>";
constexpr const char* drop_usage = "arp drop <hostid> ether|ax25|netrom|arcnet|mac <iface>";

int fail_with_usage(const char* usage) {
  out_printf("Usage: %s\n", usage);
  return -1;
}

std::optional<ArpHardware> parse_hardware(std::string_view word) {
  if (starts_with_nocase(word, "e")) return ArpHardware::ethernet;
  if (starts_with_nocase(word, "m")) return ArpHardware::appletalk;
  if (starts_with_nocase(word, "n")) return ArpHardware::netrom;
  if (starts_with_nocase(word, "ar")) return ArpHardware::arcnet;
  if (starts_with_nocase(word, "ax")) return ArpHardware::ax25;
  return std::nullopt;
}

struct EntryKey {
  uint32_t ip_address = 0;
  ArpHardware hardware = ArpHardware::ethernet;
  iface* via = nullptr;
};

/// Reads the host, the type and the interface, which NET/ROM does not name. Returns 0, or the result of
/// the command once it has said what is wrong. May wait.
int parse_entry_key(Args argv, size_t iface_word, const char* usage, EntryKey& key) {
  const auto address = require_host(argv[1]);
  if (!address) return 1;
  const auto hardware = parse_hardware(argv[2]);
  const bool is_netrom = hardware == ArpHardware::netrom;
  if (!hardware || (!is_netrom && argv.size() <= iface_word)) return fail_with_usage(usage);
  key = {*address, *hardware, iface_argument(is_netrom ? "netrom" : argv[iface_word])};
  return key.via ? 0 : 1;
}

int arp_add_command(Args argv) {
  const bool published = starts_with_nocase(argv[0], "p");
  const char* usage = published ? publish_usage : add_usage;
  EntryKey key;
  if (const int failure = parse_entry_key(argv, 4, usage, key)) return failure;

  const arp_hardware_type* type = find_arp_hardware_type(key.hardware);
  if (!type) {
    out_put_string("Attach device first\n");
    return 1;
  }
  LinkAddress link_address(type->address_length);
  if (!type->parse_address(argv[3], link_address.bytes())) return fail_with_usage(usage);

  if (const arp_entry* old = find_arp_entry(key.hardware, key.ip_address, *key.via)) remove_arp_entry(*old);
  arp_entry* entry = add_arp_entry(key.hardware, key.ip_address, *key.via);
  if (!entry) {
    out_put_string("No space!!\n");
    return 1;
  }
  entry->published = published;
  complete_arp_entry(*entry, link_address, ArpState::permanent);
  return 0;
}

int arp_drop_command(Args argv) {
  EntryKey key;
  if (const int failure = parse_entry_key(argv, 3, drop_usage, key)) return failure;
  const arp_entry* entry = find_arp_entry(key.hardware, key.ip_address, *key.via);
  if (!entry) return -1;
  remove_arp_entry(*entry);
  return 0;
}

int arp_eaves_command(Args argv) { return param_set_iface_flag(iface_flag::arp_eavesdrop, argv); }

int arp_flush_command(Args) {
  remove_arp_entries_if([](const arp_entry& entry) { return entry.state != ArpState::permanent; });
  return 0;
}

int arp_maxq_command(Args argv) { return param_set_int(arp_settings.maxq, "Max queue", argv); }
int arp_poll_command(Args argv) { return param_set_iface_flag(iface_flag::arp_poll, argv); }
int arp_sort_command(Args argv) { return param_set_bool(arp_settings.sort, "ARP Sort flag", argv); }

/// An entry's line after the host, whose name cannot be looked up without waiting.
std::string entry_details(const arp_entry& entry) {
  const auto format_link_address = find_arp_hardware_type(entry.hardware)->format_address;
  const std::string address = entry.state == ArpState::pending
                                  ? strprintf("%zu [unknown]         ", entry.pending.size())
                                  : strprintf("  %-17.17s ", format_link_address(entry.link_address).c_str());
  return strprintf("%-14.14s %4u %s%-6.6s %s", arp_hardware_name(entry.hardware).c_str(),
                   timer_read_ms(entry.timer) / 1000, address.c_str(), entry.via->name.c_str(),
                   entry.published ? "(published)" : "");
}

int print_arp_table() {
  std::vector<std::pair<uint32_t, std::string>> rows;
  for (const arp_entry* entry : arp_entry_list()) rows.emplace_back(entry->ip_address, entry_details(*entry));

  const ArpCounters& counted = arp_counters;
  out_printf("received %u badtype %u bogus addr %u reqst in %u replies %u reqst out %u\n", counted.received,
             counted.bad_type, counted.bogus_address, counted.requests_answered, counted.replies_received,
             counted.requests_sent);
  if (rows.empty()) return 0;
  out_put_string("IP addr         Type           Time Q Address           Interface\n");

  std::vector<TableLine> lines;
  for (const auto& [address, details] : rows) {
    lines.push_back(
        {host_sort_key(address), strprintf("%-15.15s ", format_address(address).c_str()) + details});
  }
  if (arp_settings.sort) std::sort(lines.begin(), lines.end());
  print_table_lines(lines);
  return 0;
}

constexpr command_row<> arp_commands[] = {
    {"add", arp_add_command, as_call, 4, add_usage},
    {"drop", arp_drop_command, as_call, 3, drop_usage},
    {"eaves", arp_eaves_command},
    {"flush", arp_flush_command},
    {"maxq", arp_maxq_command},
    {"poll", arp_poll_command},
    {"publish", arp_add_command, as_call, 4, publish_usage},
    {"sort", arp_sort_command},
};

}  // namespace

int arp_command(Args argv) {
  return argv.size() < 2 ? print_arp_table() : subcommand_dispatch(arp_commands, argv);
}

}  // namespace zorv
