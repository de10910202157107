/*
 * Turns names into addresses, addresses into names, and names into mail hosts or mailbox targets.
 * Names are completed with a domain before they are looked up, then record queries do the
 * searching while this code follows aliases and chooses among the results. Mail lookups build on
 * the address lookup, since an exchanger is of use only if its name has an address. The mailbox
 * lookup alone keeps to records already known.
 */
#include "zorv/net/dns/resolver.h"

#include <algorithm>

#include "zorv/kernel/text/text.h"
#include "zorv/net/dns/query.h"
#include "zorv/net/ip/address.h"
#include "zorv/net/ip/route.h"

namespace zorv {
namespace {

// Bounds the queries for one name, so aliases that point at each other end in an empty result.
constexpr int most_aliases = 10;
constexpr size_t most_exchangers = 5;
constexpr size_t longest_top_level_label = 4;

bool is_dotted_quad(std::string_view text) { return text.find_first_not_of("0123456789.[]") == text.npos; }

bool ends_in_top_level_domain(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == name.npos) return false;
  const std::string_view label = name.substr(dot + 1);
  // "host.lan" counts as complete, while "host.lan2" has a digit and "host.building" too long a
  // label, so both get the suffix.
  return label.size() <= longest_top_level_label && std::none_of(label.begin(), label.end(), is_digit);
}

/// The records of that type, found by way of any aliases.
RecordList resolve_records(std::string_view name, RecordType type) {
  std::string wanted = qualify_host_name(name);
  for (int aliases = 0; aliases < most_aliases; ++aliases) {
    RecordList answer = dns_query({make_question(wanted, type)});
    // The first record decides. If it has another type it is a CNAME or PTR record that matched as
    // an alias, and its text is the next name to ask for.
    if (answer.empty() || answer.front().type == type) {
      std::erase_if(answer, [&](const auto& record) { return record.type != type; });
      return answer;
    }
    wanted = std::get<std::string>(answer.front().rdata);
  }
  return {};
}

/// Of a host's addresses, the last of those with the cheapest route; the first if none has a route.
uint32_t nearest_address(const RecordList& records) {
  uint32_t best = std::get<uint32_t>(records.front().rdata);
  std::optional<uint32_t> best_metric;
  for (const auto& record : records) {
    const uint32_t address = std::get<uint32_t>(record.rdata);
    const route_entry* route = find_route(address);
    // With metrics 3, 1 and 1 the third address wins, because an equal metric also replaces the
    // best so far. The list must not be empty.
    if (route && (!best_metric || route->metric <= *best_metric)) {
      best = address;
      best_metric = route->metric;
    }
  }
  return best;
}

/// The first name of an address as its record has it, so usually with a final dot.
std::optional<std::string> recorded_name(uint32_t address) {
  const uint8_t host = address & 0xff;
  if ((host == 0 || host == 0xff) && !dns_settings.subnet) return std::nullopt;
  auto names = lookup_reverse_records(address);
  if (names.empty()) return std::nullopt;
  return std::move(names.front());
}

std::string_view without_domain(std::string_view name) {
  if (dns_settings.suffix.empty()) return name.substr(0, name.find('.'));
  const std::string ending = '.' + dns_settings.suffix;
  // A name no longer than the ending is kept whole, so nothing is ever cut down to an empty name.
  // With the suffix "lan.", "host.lan." becomes "host".
  if (name.size() <= ending.size()) return name;
  const size_t cut = name.size() - ending.size();
  return equal_nocase(name.substr(cut), ending) ? name.substr(0, cut) : name;
}

/// Mail exchangers belong to names, so a dotted quad stands for its name.
std::optional<std::string> mail_domain(std::string_view name) {
  if (is_dotted_quad(name)) return recorded_name(parse_dotted_address(name));
  return std::string(name);
}

uint32_t best_exchanger(std::string_view domain) {
  uint32_t best = 0;
  uint16_t best_preference = UINT16_MAX;
  for (const auto& record : resolve_records(domain, RecordType::mx)) {
    const auto& mx = std::get<MailExchanger>(record.rdata);
    // Exchangers worse than the best so far are skipped before their address is looked up, which
    // saves queries. One without an address never becomes the best, so a less preferred one can
    // still be chosen.
    if (mx.preference > best_preference) continue;
    if (const uint32_t address = lookup_host_address(mx.exchange)) {
      best = address;
      best_preference = mx.preference;
    }
  }
  return best;
}

}  // namespace

std::string qualify_host_name(std::string_view name) {
  if (is_dotted_quad(name)) return format_address(parse_dotted_address(name));
  return complete_name(name, ends_in_top_level_domain(name) ? "." : dns_settings.suffix);
}

uint32_t lookup_host_address(std::string_view name) {
  if (is_dotted_quad(name)) return parse_dotted_address(name);
  const RecordList records = resolve_records(name, RecordType::a);
  return records.empty() ? 0 : nearest_address(records);
}

std::vector<std::string> lookup_reverse_records(uint32_t address) {
  const std::string reversed = strprintf("%u.%u.%u.%u.IN-ADDR.ARPA.", address & 0xff, address >> 8 & 0xff,
                                         address >> 16 & 0xff, address >> 24);
  // Finds hosts whose own A record has this address, even when no PTR record exists. It comes
  // second in the list because servers are asked only the first question, and this one has no name
  // to send.
  const resource_record inverse{.source = RecordSource::inverse, .type = RecordType::a, .rdata = address};

  std::vector<std::string> names;
  for (const auto& record : dns_query({make_question(reversed, RecordType::ptr), inverse})) {
    // For an A record the name is the owner of the record, for a PTR record it is the data.
    // Aliases that matched the PTR question are ignored.
    if (record.type == RecordType::a) names.push_back(record.name);
    if (record.type == RecordType::ptr) names.push_back(std::get<std::string>(record.rdata));
  }
  return names;
}

std::optional<std::string> lookup_host_name(uint32_t address, bool short_form) {
  const auto recorded = recorded_name(address);
  if (!recorded) return std::nullopt;
  // The view points into the recorded name, so it is copied into a string before that goes out of
  // scope.
  std::string_view name = short_form ? without_domain(*recorded) : *recorded;
  if (name.ends_with('.')) name.remove_suffix(1);
  return std::string(name);
}

std::vector<uint32_t> lookup_mail_exchangers(std::string_view name, uint32_t excluded) {
  const auto domain = mail_domain(name);
  if (!domain) return {};
  RecordList records = resolve_records(*domain, RecordType::mx);
  // The sort is stable, so exchangers of equal preference keep the order of the answer.
  std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
    return std::get<MailExchanger>(a.rdata).preference < std::get<MailExchanger>(b.rdata).preference;
  });

  std::vector<uint32_t> addresses;
  for (const auto& record : records) {
    const uint32_t address = lookup_host_address(std::get<MailExchanger>(record.rdata).exchange);
    if (address != 0 && address != excluded) addresses.push_back(address);
    if (addresses.size() == most_exchangers) break;
  }
  return addresses;
}

uint32_t lookup_mail_host(std::string_view name) {
  const auto domain = mail_domain(name);
  if (!domain) return 0;
  uint32_t address = best_exchanger(*domain);
  // Tries wildcards from the nearest domain upwards until one yields an address: for "a.b.lan."
  // these are "*.b.lan." and "*.lan.". A final dot ends the loop, as does a search that finds no
  // further dot.
  for (size_t dot = domain->find('.'); address == 0 && dot < domain->size() - 1;
       dot = domain->find('.', dot + 1)) {
    address = best_exchanger('*' + domain->substr(dot));
  }
  return address;
}

std::vector<std::string> lookup_mailbox_records(std::string_view name) {
  const std::string mailbox = qualify_host_name(name);
  const RecordList questions{make_question(mailbox, RecordType::mb), make_question(mailbox, RecordType::mg),
                             make_question(mailbox, RecordType::mr)};
  std::vector<std::string> targets;
  for (const auto& record : dns_known_records(questions)) {
    // Negative records have no text to get, and aliases match any question of ours but name no
    // mailbox target. Expired records are kept.
    if (!record.has_data() || record.type == RecordType::cname || record.type == RecordType::ptr) continue;
    targets.push_back(complete_name(std::get<std::string>(record.rdata), dns_settings.suffix));
  }
  return targets;
}

}  // namespace zorv
