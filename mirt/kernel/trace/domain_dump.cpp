#include <array>

#include "mirt/kernel/text/text.h"
#include "mirt/kernel/trace/ip_dump.h"
#include "mirt/net/dns/message.h"
#include "mirt/net/ip/address.h"

namespace mirt {
namespace {

constexpr std::array<const char*, 16> opcode_names{
    "QUERY", "IQUERY",  "STATUS",  "?",        "?",       "?",        "?",        "?",
    "?",     "UPDATEA", "UPDATED", "UPDATEDA", "UPDATEM", "UPDATEMA", "ZONEINIT", "ZONEREF"};
constexpr std::array<const char*, 16> rcode_names{
    "NOERROR", "FORMERR", "SERVFAIL", "NXDOMAIN", "NOTIMP", "REFUSED", "?", "?",
    "?",       "?",       "?",        "?",        "?",      "?",       "?", "NOCHANGE"};

std::string ul(uint32_t value) { return strprintf("%lu", static_cast<unsigned long>(value)); }

}  // namespace

std::string domain_trace_record(const resource_record& record) {
  std::string line = record.name;
  if (!record.name.ends_with('.') && record.origin && !record.origin->empty()) line += "." + *record.origin;
  if (record.ttl != 0) line += " " + ul(record.ttl);
  if (record.rclass == class_in) {
    line += " IN";
  } else {
    if (record.ttl == 0) line += " 0";
    line += strprintf(" %u", record.rclass);
  }
  line += record.type <= dns_type::last_known ? strprintf(" %s ", domain_type_name(record.type))
                                              : strprintf(" %u ", record.type);
  if (record.data_length != 0) {
    switch (record.type) {
      case dns_type::a: line += format_address(record.address); break;
      case dns_type::soa:
        line += record.text + " " + record.second;
        for (const uint32_t number : record.soa) line += " " + ul(number);
        break;
      case dns_type::hinfo:
      case dns_type::minfo: line += record.text + " " + record.second; break;
      case dns_type::mx: line += strprintf("%u ", record.preference) + record.text; break;
      default: line += record.text; break;
    }
  }
  return line + "\n";
}

void domain_trace_dump(TraceOut& out, Packet& message) {
  const std::vector<uint8_t> bytes = buf_to_data(message);
  const auto decoded = decode_dns_message(bytes);
  if (!decoded) return;
  const dns_message& m = *decoded;
  std::string text = strprintf("DOMAIN: opcode %s status %s id %lu", opcode_names[m.opcode & 15],
                               rcode_names[m.rcode & 15], static_cast<unsigned long>(m.id));
  text += strprintf("%s%s%s%s%s\n", m.aa ? " AA" : "", m.qr ? " QR" : "", m.rd ? " RD" : "",
                    m.ra ? " RA" : "", m.tc ? " TC" : "");
  int number = 0;
  for (const domain_question& question : m.questions) {
    text +=
        strprintf("        Quest%4d: name %s type %s class %s\n", ++number, question.name.c_str(),
                  domain_type_name(question.type), question.qclass == class_in ? "Internet" : "[unknown]");
  }
  const std::pair<const std::vector<resource_record>*, const char*> sections[] = {
      {&m.answers, "Answer"}, {&m.authority, "Author"}, {&m.additional, "Addit "}};
  for (const auto& [records, label] : sections) {
    number = 0;
    for (const resource_record& record : *records) {
      text += strprintf("        %s%3d: ", label, ++number);
      text += domain_trace_record(record);
    }
  }
  out.print(text);
}

}  // namespace mirt
