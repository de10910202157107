/*
 * Lets the operator inspect and change the resolver: its servers, its settings and its memory
 * cache. `domain_command` looks the subcommand up in one table, and the `cache` row leads on to a
 * second. Most handlers pass a setting to a `param_set_` helper; the others work on the server
 * list or the cache directly. Changes act on the shared settings at once.
 */
#include "zorv/net/dns/commands.h"

#include <algorithm>

#include "zorv/kernel/command/setters.h"
#include "zorv/kernel/files/pager.h"
#include "zorv/kernel/files/paths.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"
#include "zorv/net/dns/cache.h"
#include "zorv/net/dns/query.h"
#include "zorv/net/dns/resolver.h"
#include "zorv/net/ip/address.h"
#include "zorv/net/tcp/parameters.h"

namespace zorv {
namespace {

// This matters to the rewrite of the domain file, which then leaves out old records that have
// expired. The memory cache does not look at it.
int cache_clean_command(Args argv) {
  return param_set_bool(dns_cache_settings.cache_clean, "discard expired records", argv);
}

int cache_dump_command(Args) {
  cache_records().clear();
  return 0;
}

// Prints from a copy, because the cache's own list is good only until a wait and output may wait.
int cache_list_command(Args) {
  const RecordList records = cache_records();
  for (const auto& record : records) out_put_string(write_record_text(record) + '\n');
  return 0;
}

// The value is set on a copy first, so that zero or a negative number does not reach the cache. A
// valid size trims the cache at once: going from 20 to 5 keeps the five newest records.
int cache_size_command(Args argv) {
  int16_t size = dns_cache_settings.cache_size;
  const int result = param_set_int(size, "memory cache size", argv);
  if (result == 0 && size > 0) {
    dns_cache_settings.cache_size = size;
    cache_take_matches({});
  }
  return result;
}

// The wait is added when an answer schedules an update, so a new value does not move one that is
// already due.
int cache_wait_command(Args argv) {
  return param_set_int(dns_cache_settings.cache_wait, "time before file update (seconds)", argv);
}

constexpr command_row<> cache_commands[] = {
    {"clean", cache_clean_command}, {"dump", cache_dump_command}, {"list", cache_list_command},
    {"size", cache_size_command},   {"wait", cache_wait_command},
};

int cache_command(Args argv) { return subcommand_dispatch(cache_commands, argv); }

// The new server goes in front of the others. Its timeout is given in seconds and kept in ms, so 5
// becomes 5000; without one it is three times TCP's initial round trip time. The smoothed round
// trip time starts from the same value.
int addserver_command(Args argv) {
  const uint32_t address = lookup_host_address(argv[1]);
  if (address == 0) {
    out_printf("Resolver %s unknown\n", argv[1].c_str());
    return 1;
  }
  const uint32_t timeout = argv.size() > 2 ? seconds_to_ms(parse_decimal(argv[2])) : 3 * tcp_settings.irtt;
  dns_servers.push_front({.address = address, .timeout = timeout, .srtt = timeout});
  return 0;
}

// Removes the first entry with this address. `addserver` does not look for duplicates, so a server
// that was added twice has to be dropped twice.
int dropserver_command(Args argv) {
  const uint32_t address = lookup_host_address(argv[1]);
  const auto server = std::find_if(dns_servers.begin(), dns_servers.end(),
                                   [&](const auto& s) { return s.address == address; });
  if (server == dns_servers.end()) {
    out_printf("Not found\n");
    return 1;
  }
  dns_servers.erase(server);
  return 0;
}

int list_command(Args) {
  // A copy, so that the list may change while the output waits.
  const std::list<dns_server> servers = dns_servers;
  out_printf("Server address          srtt    mdev    timeout  queries responses timeouts\n");
  for (const dns_server& server : servers) {
    out_printf("%-20s%8u%8u%10u%10u%10u%10u\n", format_address(server.address).c_str(), server.srtt,
               server.mdev, server.timeout, server.queries, server.responses, server.timeouts);
  }
  return 0;
}

int look_command(Args argv) { return more_process(paths.Dfile, argv[1]); }

int maxwait_command(Args argv) {
  return param_set_long(dns_settings.maxwait, "Server response timeout limit (sec)", argv);
}

int retries_command(Args argv) { return param_set_int(dns_settings.retries, "server retries", argv); }

int subnet_command(Args argv) {
  return param_set_bool(dns_settings.subnet, "Translate subnet and broadcast addresses", argv);
}

// A suffix has to end with a dot: `net.` is accepted, while `net` is refused and leaves the old
// one in place. The word `none` clears it, and no word shows it.
int suffix_command(Args argv) {
  std::string& suffix = dns_settings.suffix;
  if (argv.size() < 2) {
    out_put_string(suffix.empty() ? "No domain suffix defined.\n" : suffix + '\n');
  } else if (argv[1] == "none") {
    suffix.clear();
  } else if (argv[1].ends_with('.')) {
    suffix = argv[1];
  } else {
    out_printf(" %s is not a valid suffix.\n", argv[1].c_str());
    return 1;
  }
  return 0;
}

int trace_command(Args argv) { return param_set_bool(dns_settings.trace, "server trace", argv); }

int translate_command(Args argv) {
  return param_set_bool(dns_settings.translate, "Translate IP address to host names", argv);
}

// Checked when an update is scheduled. Turning it off does not stop an update process that already
// exists.
int update_command(Args argv) {
  return param_set_bool(dns_cache_settings.cache_update, "update domain file", argv);
}

int verbose_command(Args argv) {
  return param_set_bool(dns_settings.verbose, "Verbose translation of host names", argv);
}

// The handlers of the rows with a 2 read `argv[1]` without checking that it is there, so that
// number must stay.
constexpr command_row<> domain_commands[] = {
    {"addserver", addserver_command, as_call, 2, "add <hostid>"},
    {"cache", cache_command},
    {"dropserver", dropserver_command, as_call, 2, "drop <hostid>"},
    {"list", list_command},
    {"look", look_command, 512, 2, "look <search text>"},
    {"maxwait", maxwait_command},
    {"retries", retries_command},
    {"subnet", subnet_command},
    {"suffix", suffix_command},
    {"trace", trace_command},
    {"translate", translate_command},
    {"update", update_command},
    {"verbose", verbose_command},
};

}  // namespace

int domain_command(Args argv) { return subcommand_dispatch(domain_commands, argv); }

}  // namespace zorv
