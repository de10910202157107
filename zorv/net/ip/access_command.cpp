#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"
#include "zorv/net/ip/access.h"
#include "zorv/net/ip/address.h"
#include "zorv/net/ip/commands.h"
#include "zorv/net/ip/ip_header.h"

namespace zorv {
namespace {

/// Where each word of the command stands.
enum Word : size_t { verb = 1, protocol, source, dest, interface, low_port, high_port };

struct ProtocolName {
  uint16_t number;
  const char* name;
};

constexpr ProtocolName protocol_names[] = {
    {0, "any"}, {ip_protocol::icmp, "icmp"}, {ip_protocol::tcp, "tcp"}, {ip_protocol::udp, "udp"}};

std::string protocol_text(uint16_t number) {
  for (const auto& known : protocol_names) {
    if (known.number == number) return known.name;
  }
  return std::to_string(number);
}

uint16_t parse_number(const std::string& word) { return static_cast<uint16_t>(parse_decimal(word)); }

uint16_t parse_protocol(const std::string& word) {
  for (const auto& known : protocol_names) {
    if (word.starts_with(known.name[0])) return known.number;
  }
  return parse_number(word);
}

std::string prefix_text(const AddressPrefix& prefix) {
  const std::string address = prefix.address == 0 ? "all" : format_address(prefix.address);
  return strprintf("%-16s%2u  ", address.c_str(), prefix.bits);
}

int print_rules() {
  std::vector<std::pair<std::string, ip_access_entry>> rows;
  for (const AccessGroup& group : ip_access_groups()) {
    for (const auto& rule : group.rules) rows.emplace_back(group.via->name, rule);
  }
  out_put_string("Source Address  Len Dest Address    Len Interface    Proto Low   High  State\n");
  for (const auto& [iface_name, rule] : rows) {
    out_printf("%s%s%-13s%-5s %5u %5u %-6s\n", prefix_text(rule.source).c_str(),
               prefix_text(rule.dest).c_str(), iface_name.c_str(), protocol_text(rule.protocol).c_str(),
               rule.low_port, rule.high_port, rule.permit ? "permit" : "deny");
  }
  return 0;
}

/// May wait.
std::optional<ip_access_entry> parse_rule(Args argv) {
  const auto from = require_prefix(argv[Word::source], "all");
  const auto to = from ? require_prefix(argv[Word::dest], "all") : std::nullopt;
  if (!to) return std::nullopt;

  ip_access_entry rule{argv[Word::verb] == "permit", parse_protocol(argv[Word::protocol]), *from, *to};
  const bool has_ports = rule.protocol == ip_protocol::tcp || rule.protocol == ip_protocol::udp;
  if (has_ports && argv.size() > Word::low_port) {
    rule.low_port = argv[Word::low_port] == "all" ? 0 : parse_number(argv[Word::low_port]);
    const bool is_range = rule.low_port != 0 && argv.size() > Word::high_port;
    rule.high_port = is_range ? parse_number(argv[Word::high_port]) : rule.low_port;
  }
  return rule;
}

}  // namespace

int ip_access_command(Args argv) {
  if (argv.size() == 1) return print_rules();
  const std::string& action = argv[Word::verb];
  if (argv.size() <= Word::interface || (action != "permit" && action != "deny" && action != "delete")) {
    out_put_string(
        " Format: ip access <permit|deny|delete> <proto> <src addr>[/<bits>] <dest addr>[/<bits>] "
        "<if name> [low [high]]\n");
    return 1;
  }

  const auto rule = parse_rule(argv);
  const iface* via = rule ? iface_argument(argv[Word::interface]) : nullptr;
  if (!via) return 1;
  if (action != "delete") {
    add_ip_access_entry(*via, *rule);
  } else if (!remove_ip_access_entry(*via, *rule)) {
    out_put_string("Not found.\n");
    return 1;
  }
  return 0;
}

}  // namespace zorv
