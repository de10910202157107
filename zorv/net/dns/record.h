#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

/// The records of RFC 1035, as the resolver, its cache and the domain file all hold them.
namespace zorv {

enum class RecordType : uint16_t {
  none = 0,
  a,
  ns,
  md,
  mf,
  cname,
  soa,
  mb,
  mg,
  mr,
  null,
  wks,
  ptr,
  hinfo,
  minfo,
  mx,
  txt,
  any = 255,
};

enum class RecordSource : uint8_t {
  file = 1,      ///< read from the domain file, or saved to it
  question = 4,  ///< this and the next three are the sections of a server's response
  answer = 5,
  authority = 6,
  additional = 7,
  asked = 8,    ///< a question of our own
  inverse = 9,  ///< a question for whichever records have its data; it has no name
};

constexpr uint16_t class_internet = 1;

/// The time to live of a record that never expires.
constexpr int32_t no_ttl = std::numeric_limits<int32_t>::min();

struct ZoneAuthority {
  std::string mname;
  std::string rname;
  uint32_t serial = 0;
  uint32_t refresh = 0;
  uint32_t retry = 0;
  uint32_t expire = 0;
  uint32_t minimum = 0;
};

struct HostInfo {
  std::string cpu;
  std::string os;
};

struct MailExchanger {
  uint16_t preference = 0;
  std::string exchange;
};

/// Nothing (a question, a negative answer, or a type that we have no use for), an address, one text, ...
using RecordData =
    std::variant<std::monostate, uint32_t, std::string, ZoneAuthority, HostInfo, MailExchanger>;

struct resource_record {
  RecordSource source = RecordSource::file;
  std::string name;      ///< ends in a dot
  int32_t ttl = no_ttl;  ///< in seconds
  uint16_t record_class = class_internet;
  RecordType type = RecordType::none;
  RecordData rdata;

  bool has_data() const { return !std::holds_alternative<std::monostate>(rdata); }
  bool expired() const { return ttl == 0; }
  bool from_server() const { return source >= RecordSource::question && source <= RecordSource::additional; }
};

using RecordList = std::vector<resource_record>;

resource_record make_question(std::string name, RecordType type);

/// "MX", or "{99}" for a type without a name; and back again, with `none` for an unknown word.
std::string dns_type_name(RecordType type);
RecordType parse_record_type(std::string_view word);

/// The name, if it ends in a dot; otherwise the name inside that domain, which may be "." or empty.
std::string complete_name(std::string_view name, std::string_view domain);

/// Whether the record answers the key, if that is a question, or else is replaced by it.
bool record_matches(const resource_record& key, const resource_record& record);
bool record_matches_any(const RecordList& keys, const resource_record& record);

void record_age(resource_record& record, int64_t seconds);

/// The record as a line of the domain file, without the newline.
std::string write_record_text(const resource_record& record);

}  // namespace zorv
