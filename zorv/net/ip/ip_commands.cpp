#include "zorv/kernel/command/setters.h"
#include "zorv/kernel/core/clock.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"
#include "zorv/net/ip/address.h"
#include "zorv/net/ip/commands.h"
#include "zorv/net/ip/heard.h"
#include "zorv/net/ip/host_argument.h"
#include "zorv/net/ip/ip.h"
#include "zorv/net/ip/listings.h"
#include "zorv/net/ip/reassembly.h"

namespace zorv {
namespace {

/// The rows of a listing are copied with their addresses still as numbers, since naming one may wait.
struct HeardRow {
  uint32_t address;
  std::string rest;
};

struct ReassemblyRow {
  uint32_t source;
  uint32_t dest;
  std::string rest;
};

ReassemblyRow reassembly_row(const reassembly_descriptor& descriptor) {
  std::string rest = strprintf(" id %u pctl %u time %u len %zu\n", descriptor.id, descriptor.protocol,
                               timer_read_ms(descriptor.timer), descriptor.length);
  for (const auto& run : descriptor.runs) rest += strprintf(" offset %zu last %zu\n", run.offset, run.last());
  return {descriptor.source, descriptor.dest, rest};
}

int ip_address_command(Args argv) {
  if (argv.size() < 2) {
    out_printf("%s\n", format_address(default_ip_address).c_str());
    return 0;
  }
  const auto address = require_host(argv[1]);
  if (!address) return 1;
  default_ip_address = *address;
  return 0;
}

int ip_heard_command(Args) { return print_ip_heard(); }

int ip_flush_command(Args) {
  ip_heard_flush();
  return 0;
}

int ip_hport_command(Args argv) { return param_set_iface_flag(iface_flag::ip_heard, argv); }

int ip_hsize_command(Args argv) {
  if (argv.size() > 1) ip_heard_flush();
  return param_set_int(ip_heard_limit, "Max ip-heard", argv);
}

int ip_rtimer_command(Args argv) {
  return param_set_long(ip_mib[IpMib::reasm_timeout], "IP reasm timeout (sec)", argv);
}

int ip_status_command(Args) {
  std::vector<ReassemblyRow> rows;
  for (const auto& descriptor : reassemblies()) rows.push_back(reassembly_row(*descriptor));

  out_put_string(mib_table_text(ip_mib.rows));
  if (!rows.empty()) out_put_string("Reassembly fragments:\n");
  for (const auto& row : rows) {
    const std::string line = "src " + format_address(row.source) + " dest " + format_address(row.dest);
    if (out_put_string(line + row.rest) == -1) break;
  }
  return 0;
}

int ip_ttl_command(Args argv) { return param_set_long(ip_mib[IpMib::default_ttl], "IP Time-to-live", argv); }

constexpr command_row<> ip_commands[] = {
    {"access", ip_access_command}, {"address", ip_address_command}, {"heard", ip_heard_command},
    {"flush", ip_flush_command},   {"hport", ip_hport_command},     {"hsize", ip_hsize_command},
    {"rtimer", ip_rtimer_command}, {"status", ip_status_command},   {"ttl", ip_ttl_command},
};

}  // namespace

int ip_command(Args argv) { return subcommand_dispatch(ip_commands, argv); }

int print_ip_heard() {
  std::vector<HeardRow> rows;
  for (const auto& station : ip_heard_list()) {
    const std::string since = format_duration(static_cast<int32_t>(secclock() - station->time));
    rows.push_back({station->address,
                    strprintf("%-8s %12s %5u", station->via->name.c_str(), since.c_str(), station->count)});
  }

  out_put_string("Tcp/Ip systems heard:\nAddress                Port       Since       Pkts\n");
  for (const auto& row : rows) {
    if (out_printf("%-22s %s\n", format_address(row.address).c_str(), row.rest.c_str()) == -1) break;
  }
  return 0;
}

}  // namespace zorv
