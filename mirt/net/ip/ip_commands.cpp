#include <string>
#include <vector>

#include "mirt/kernel/command/setters.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/dns/lookup.h"
#include "mirt/net/ip/address.h"
#include "mirt/net/ip/commands.h"
#include "mirt/net/ip/ip.h"
#include "mirt/net/ip/reassembly.h"
#include "mirt/net/ip/unknown_host.h"

namespace mirt {
namespace {

int ip_address_command(Args argv) {
  if (argv.size() < 2) {
    out_printf("%s\n", format_address(ip_address).c_str());
    return 0;
  }
  const uint32_t address = lookup_host_address(argv[1]);
  if (address == 0) return unknown_host(argv[1]);
  ip_address = address;
  return 0;
}

int ip_mib_setting(IpMib row, const char* label, Args argv) {
  auto value = static_cast<int32_t>(ip_mib[row]);
  const int result = param_set_long(value, label, argv);
  ip_mib[row] = static_cast<uint32_t>(value);
  return result;
}

int ip_rtimer_command(Args argv) {
  return ip_mib_setting(IpMib::reasm_timeout, "IP reasm timeout (sec)", argv);
}
int ip_ttl_command(Args argv) { return ip_mib_setting(IpMib::default_ttl, "IP TTL", argv); }

/// The reassemblies as `ip status` shows them. Their fields are copied first, since showing an address
/// may wait.
std::string reassembly_text() {
  struct Row {
    uint32_t source, dest;
    uint16_t id;
    uint8_t protocol;
    uint32_t ms_left;
    uint16_t length;
    std::vector<std::pair<uint16_t, uint16_t>> fragments;
  };
  std::vector<Row> rows;
  for (const auto& descriptor : reassemblies()) {
    Row& row = rows.emplace_back(Row{descriptor->source,
                                     descriptor->dest,
                                     descriptor->id,
                                     descriptor->protocol,
                                     timer_read_ms(descriptor->timer),
                                     descriptor->length,
                                     {}});
    for (const auto& fragment : descriptor->fragments)
      row.fragments.emplace_back(fragment.offset, fragment.last);
  }
  if (rows.empty()) return {};
  std::string text = "Reassembly fragments:\n";
  for (const Row& row : rows) {
    text += strprintf("src %s", format_address(row.source).c_str());
    text += strprintf(" dest %s", format_address(row.dest).c_str());
    text += strprintf(" id %u pctl %u time %lu len %u\n", row.id, row.protocol,
                      static_cast<unsigned long>(row.ms_left), row.length);
    for (const auto& [offset, last] : row.fragments) text += strprintf(" offset %u last %u\n", offset, last);
  }
  return text;
}

int ip_status_command(Args) {
  std::string text = mib_table_text(ip_mib.rows, "ip");
  text += reassembly_text();
  out_put_string(text);
  return 0;
}

constexpr command_row<> ip_commands[] = {
    {"address", ip_address_command},
    {"rtimer", ip_rtimer_command},
    {"status", ip_status_command},
    {"ttl", ip_ttl_command},
    {nullptr},
};

}  // namespace

int ip_command(Args argv) { return subcommand_dispatch(ip_commands, argv); }

}  // namespace mirt
