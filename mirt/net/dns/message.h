#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mirt/kernel/core/bytes.h"

/// Domain messages (RFC 1034/1035) and their resource records, in memory and on the wire.
namespace mirt {

namespace dns_type {
constexpr uint16_t none = 0;
constexpr uint16_t a = 1;
constexpr uint16_t ns = 2;
constexpr uint16_t md = 3;
constexpr uint16_t mf = 4;
constexpr uint16_t cname = 5;
constexpr uint16_t soa = 6;
constexpr uint16_t mb = 7;
constexpr uint16_t mg = 8;
constexpr uint16_t mr = 9;
constexpr uint16_t null = 10;
constexpr uint16_t wks = 11;
constexpr uint16_t ptr = 12;
constexpr uint16_t hinfo = 13;
constexpr uint16_t minfo = 14;
constexpr uint16_t mx = 15;
constexpr uint16_t txt = 16;
constexpr uint16_t any = 255;
/// The highest type whose data this node understands; the record lists are 0 to this.
constexpr uint16_t last_known = txt;
}  // namespace dns_type

constexpr uint16_t class_in = 1;

/// The flags word of `domain_build_query`, as it sits in the header.
namespace dns_flag {
constexpr uint16_t aa = 0x0400;
constexpr uint16_t tc = 0x0200;
constexpr uint16_t rd = 0x0100;
constexpr uint16_t ra = 0x0080;
}  // namespace dns_flag

namespace dns_rcode {
constexpr uint8_t no_error = 0;
constexpr uint8_t server_failure = 2;
constexpr uint8_t name_error = 3;
constexpr uint8_t not_implemented = 4;
}  // namespace dns_rcode

/// The zone request of `domain zoneinit`, which the domain server does not answer.
constexpr uint8_t zone_request_opcode = 14;

/// Every message that this node builds or takes fits in this many bytes.
constexpr size_t dns_message_size = 512;

/// Names on the wire: labels of at most 63 bytes, at most 255 bytes in all.
constexpr size_t dns_label_limit = 63;
constexpr size_t dns_name_limit = 255;

/// The types in the order in which a lookup of ANY gives them.
constexpr std::array<uint16_t, 16> any_type_order = {
    dns_type::soa, dns_type::ns,    dns_type::mx,    dns_type::md, dns_type::mf, dns_type::cname,
    dns_type::ptr, dns_type::a,     dns_type::mb,    dns_type::mg, dns_type::mr, dns_type::null,
    dns_type::wks, dns_type::hinfo, dns_type::minfo, dns_type::txt};

/// One record. The data fields that its type uses:
/// - A: `address`;
/// - the one-name types (NS, MD, MF, CNAME, MB, MG, MR, NULL, WKS, PTR): `text`;
/// - SOA: `text` the mname, `second` the rname, `soa` serial, refresh, retry, expire, minimum;
/// - HINFO: `text` the CPU, `second` the OS; MINFO: `text` and `second` the two mailboxes;
/// - MX: `preference` and `text` the exchange;
/// - TXT and the rest: `text` the data bytes as they are, for TXT a run of character-strings.
/// `data_length` 0 marks a record without data: a name that is known to have none.
struct resource_record {
  std::string name;
  /// When the name has no final ".", the full name is name + "." + origin. Shared among records.
  std::shared_ptr<const std::string> origin;
  /// The index, in the SOA list, of the SOA record that `domain load` read last before this one.
  int owning_soa = -1;
  uint16_t type = 0;
  uint16_t rclass = 0;
  uint32_t ttl = 0;
  uint16_t data_length = 0;
  uint32_t address = 0;
  uint16_t preference = 0;
  std::string text;
  std::string second;
  std::array<uint32_t, 5> soa{};
};

/// The order of the numbers in `resource_record::soa`.
namespace soa_field {
constexpr int serial = 0;
constexpr int refresh = 1;
constexpr int retry = 2;
constexpr int expire = 3;
constexpr int minimum = 4;
}  // namespace soa_field

struct domain_question {
  std::string name;
  uint16_t type = 0;
  uint16_t qclass = 0;
};

/// A decoded or to-be-encoded message. The section counts are the sizes of the tables.
struct dns_message {
  uint16_t id = 0;
  uint8_t qr = 0;
  uint8_t opcode = 0;
  uint8_t aa = 0;
  uint8_t tc = 0;
  uint8_t rd = 0;
  uint8_t ra = 0;
  uint8_t rcode = 0;
  /// Cleared when a count was cut or a question or record did not decode.
  bool whole = true;
  std::vector<domain_question> questions;
  std::vector<resource_record> answers;
  std::vector<resource_record> authority;
  std::vector<resource_record> additional;
};

/// "A", "MX", ...; "" for 0 and "UNKNOWN" for a number without a name.
const char* domain_type_name(unsigned type);

/// Whether the text is empty, or only digits, "." and "[": a host given as an address.
bool is_address_text(std::string_view text);

/// The name as the record answers for it: name + "." + origin when the name has no final "." and an
/// origin is set.
std::string record_full_name(const resource_record& record);

/// A query of one question, whose id is the low 16 bits of the seconds since start-up.
dns_message domain_build_query(bool qr, uint8_t opcode, uint16_t flags, uint8_t rcode, std::string_view name,
                               uint16_t qclass, uint16_t type);

/// Whether the text can go on the wire: no empty label, none over 63 bytes, at most 255 bytes in all.
/// The empty text and "." are the root.
bool domain_name_encodable(std::string_view name);

/// Writes the message into the buffer and returns its length. Names are never compressed and every
/// record carries TTL 3600. A question or record whose name cannot go on the wire is left out; when
/// the buffer is full, what follows is left out and TC is set. The counts say what it holds.
size_t domain_encode_message(const dns_message& message, std::span<uint8_t> buffer);

/// The name at `position` as text, each label followed by "." ("." for the root), and the bytes that
/// it takes at that position. Nothing for a label or pointer outside the message, a label length
/// from 64 to 191, more than 127 pointers, or a text that would not fit in 511 characters.
struct decoded_name {
  std::string text;
  size_t size = 0;
};
std::optional<decoded_name> decode_domain_name(Bytes message, size_t position);

/// Nothing for fewer than 12 bytes. A section's count is cut to what the rest of the message could
/// hold, and a question or record that does not decode ends the decoding; what decoded before stays.
/// Records of type 0 or above TXT keep no data.
std::optional<dns_message> decode_dns_message(Bytes bytes);

/// 0 when the records are the same for storing: name (ignoring case), type and class, then the data
/// that tells them apart (the address, the SOA's serial, the MX's exchange, the strings).
int domain_record_compare(const resource_record& a, const resource_record& b);

/// The characters of the character-strings of TXT data, joined.
std::string txt_characters(std::string_view data);

}  // namespace mirt
