/*
 * Makes questions, compares and ages records, and converts types and records to text. The matching
 * rules are the core: one function serves both to find the answers to a question and to find what
 * a new record replaces, and the key's source and data decide which applies. Comparing and
 * printing data are visitors over the variant, so a new kind of data needs an overload in each.
 */
#include "zorv/net/dns/record.h"

#include <algorithm>
#include <array>

#include "zorv/kernel/text/text.h"
#include "zorv/net/ip/address.h"

namespace zorv {
namespace {

// The index is the type's number, so the order must follow the enumeration.
constexpr std::array dns_type_names{"",   "A",    "NS",  "MD",  "MF",    "CNAME", "SOA", "MB", "MG",
                                    "MR", "NULL", "WKS", "PTR", "HINFO", "MINFO", "MX",  "TXT"};

/// Whether two data say the same thing, though perhaps with other timers or another preference.
struct SameData {
  bool operator()(uint32_t a, uint32_t b) const { return a == b; }
  bool operator()(const std::string& a, const std::string& b) const { return equal_nocase(a, b); }
  // The serial alone identifies the zone's version, so changed timers do not make a different
  // record.
  bool operator()(const ZoneAuthority& a, const ZoneAuthority& b) const { return a.serial == b.serial; }
  bool operator()(const HostInfo& a, const HostInfo& b) const { return a.cpu == b.cpu && a.os == b.os; }
  bool operator()(const MailExchanger& a, const MailExchanger& b) const {
    return equal_nocase(a.exchange, b.exchange);
  }
  // Catches data of two different kinds and also two empty ones, so an inverse question without
  // data matches nothing.
  bool operator()(const auto&, const auto&) const { return false; }
};

struct DataText {
  std::string operator()(std::monostate) const { return {}; }
  std::string operator()(uint32_t address) const { return '\t' + format_dotted_address(address); }
  std::string operator()(const std::string& text) const { return '\t' + text; }
  std::string operator()(const ZoneAuthority& zone) const {
    return strprintf("\t%s\t%s\t%u\t%u\t%u\t%u\t%u", zone.mname.c_str(), zone.rname.c_str(), zone.serial,
                     zone.refresh, zone.retry, zone.expire, zone.minimum);
  }
  std::string operator()(const HostInfo& host) const { return '\t' + host.cpu + '\t' + host.os; }
  std::string operator()(const MailExchanger& mx) const {
    return strprintf("\t%u\t%s", mx.preference, mx.exchange.c_str());
  }
};

bool type_matches(const resource_record& key, RecordType type) {
  if (key.type == type || key.type == RecordType::any) return true;
  // An alias answers a question of any type.
  return key.source == RecordSource::asked && (type == RecordType::cname || type == RecordType::ptr);
}

}  // namespace

// The data stays empty, which makes matching go by class, type and name alone.
resource_record make_question(std::string name, RecordType type) {
  return {.source = RecordSource::asked, .name = std::move(name), .type = type};
}

std::string dns_type_name(RecordType type) {
  const auto number = static_cast<uint16_t>(type);
  // Type 15 gives "MX" and 99 gives "{99}". The type any, 255, lies beyond the table and gives
  // "{255}".
  return number < dns_type_names.size() ? dns_type_names[number] : strprintf("{%d}", number);
}

RecordType parse_record_type(std::string_view word) {
  if (word.starts_with('{')) return static_cast<RecordType>(parse_decimal(word.substr(1)));
  for (size_t number = 0; number < dns_type_names.size(); ++number) {
    // An empty word equals entry 0 and so gives the same result as an unknown one.
    if (equal_nocase(word, dns_type_names[number])) return static_cast<RecordType>(number);
  }
  return RecordType::none;
}

std::string complete_name(std::string_view name, std::string_view domain) {
  std::string full(name);
  if (name.ends_with('.')) return full;
  full += '.';
  // The dot added above already completes a name in the root domain: "host" in "." gives "host.",
  // and in "lan." it gives "host.lan.".
  if (domain != ".") full += domain;
  return full;
}

bool record_matches(const resource_record& key, const resource_record& record) {
  if (key.record_class != record.record_class || !type_matches(key, record.type)) return false;
  // An inverse question has no name, so only class, type and data are compared, for example to
  // find the A records with a given address.
  if (key.source != RecordSource::inverse) {
    if (!equal_nocase(key.name, record.name)) return false;
    // A question and a negative answer concern the whole name; any news replaces what is dead or negative.
    if (!key.has_data() || !record.has_data() || record.expired()) return true;
  }
  return std::visit(SameData{}, key.rdata, record.rdata);
}

bool record_matches_any(const RecordList& keys, const resource_record& record) {
  return std::any_of(keys.begin(), keys.end(), [&](const auto& key) { return record_matches(key, record); });
}

void record_age(resource_record& record, int64_t seconds) {
  // Stops at 0, which means expired: a ttl of 30 aged by 45 seconds becomes 0. Records without
  // expiry have a negative ttl and are passed over, and a negative span changes nothing.
  if (record.ttl > 0) record.ttl -= static_cast<int32_t>(std::clamp<int64_t>(seconds, 0, record.ttl));
}

// Fields are separated by tabs, as in host. 300 IN MX 10 mail.lan. for a preference of 10. The ttl
// is left out for a record that never expires, and a negative record ends after its type.
std::string write_record_text(const resource_record& record) {
  std::string line = record.name;
  if (record.ttl != no_ttl) line += strprintf("\t%d", record.ttl);
  line += record.record_class == class_internet ? "\tIN" : strprintf("\t<%u>", record.record_class);
  return line + '\t' + dns_type_name(record.type) + std::visit(DataText{}, record.rdata);
}

}  // namespace zorv
