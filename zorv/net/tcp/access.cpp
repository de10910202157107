/*
 * Keeps the list of rules for TCP callers, and the command that shows and edits it.
 * `tcp_access_command` builds one rule from its words, then appends it or removes its match.
 * `tcp_access_permits` tests a caller and a local port against the same list.
 */
#include "zorv/net/tcp/access.h"

#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"
#include "zorv/net/ip/access.h"
#include "zorv/net/ip/address.h"
#include "zorv/net/ip/ip_header.h"

namespace zorv {
namespace {

/// A rule holds the caller as its `dest`.
AccessList rules;

int list_rules() {
  // Output may wait, and another process may change the rules meanwhile, so the loop walks a copy.
  const AccessList rows = rules;
  out_put_string("IP Address      Mask  Low Port High Port State\n");
  for (const ip_access_entry& rule : rows) {
    const std::string host = rule.dest.address == 0 ? "all" : format_address(rule.dest.address);
    if (out_printf("%-16s%4u %9u%10u %-6s\n", host.c_str(), rule.dest.bits, rule.low_port, rule.high_port,
                   rule.permit ? "permit" : "deny") < 0) {
      break;
    }
  }
  return 0;
}

// "25" gives 25 to 25, "20 25" gives 20 to 25, and "all" gives 1 to 65534. Without words the rule
// keeps the ports it was made with.
void read_ports(Args words, ip_access_entry& rule) {
  if (words.empty()) return;
  if (words[0] == "all") {
    rule.low_port = 1;
    rule.high_port = 65534;
  } else {
    rule.low_port = rule.high_port = static_cast<uint16_t>(parse_decimal(words[0]));
  }
  if (words.size() > 1) rule.high_port = static_cast<uint16_t>(parse_decimal(words[1]));
}

}  // namespace

bool tcp_access_permits(uint32_t caller, uint16_t local_port) {
  return ip_access_permits(rules, {.protocol = ip_protocol::tcp, .dest = caller, .port = local_port});
}

int tcp_access_command(Args argv) {
  if (argv.size() == 1) return list_rules();
  const std::string& verb = argv[1];
  if (argv.size() < 3 || (verb != "permit" && verb != "deny" && verb != "delete")) {
    out_put_string(" Format: tcp access <permit|deny|delete> <dest addr>[/<bits>] [lowport [highport]]\n");
    return 1;
  }
  const auto callers = require_prefix(argv[2], "all");
  if (!callers) return 1;
  ip_access_entry rule{.permit = verb == "permit", .protocol = ip_protocol::tcp, .dest = *callers};
  // At least three words are certain here, so the rest may be empty but does not start past the
  // end.
  read_ports(argv.subspan(3), rule);

  if (verb != "delete") {
    rules.push_back(rule);
  } else if (!access_list_remove(rules, rule)) {
    out_put_string("Not found.\n");
    return 1;
  }
  return 0;
}

}  // namespace zorv
