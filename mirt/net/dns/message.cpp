/*
 * Converts DNS messages between their wire form and dns_message, and holds helpers for names and
 * records that the resolver shares. Encoding runs through a Writer that refuses to pass the end of
 * its buffer: header fields are written as zeros first and patched once the sections are done.
 * Decoding runs through a Reader whose position moves from section to section, so these must be
 * read in wire order. A message that is cut short or malformed is still returned with what
 * decoded, but its whole flag is cleared, and callers must look at that before using it.
 */
#include "mirt/net/dns/message.h"

#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/text/text.h"

namespace mirt {
namespace {

// The id and the flags take two bytes each, and the four section counts eight.
constexpr size_t header_size = 12;
// Records go out with this TTL whatever their own ttl field says.
constexpr uint32_t sent_ttl = 3600;
/// A question takes at least a root name and its type and class; a record also a TTL and a length.
constexpr size_t least_question = 5;
constexpr size_t least_record = 11;
// Bounds the work for one name: compression pointers that lead back to each other are given up at
// the 128th.
constexpr int most_pointers = 127;
/// The text of a name and its terminating zero fit in this.
constexpr size_t name_text_area = 512;

bool is_one_name_type(uint16_t type) {
  switch (type) {
    case dns_type::ns:
    case dns_type::md:
    case dns_type::mf:
    case dns_type::cname:
    case dns_type::mb:
    case dns_type::mg:
    case dns_type::mr:
    case dns_type::null:
    case dns_type::wks:
    case dns_type::ptr: return true;
    default: return false;
  }
}

/// Appends to a buffer of fixed size; once something has not fitted, nothing more is written.
class Writer {
 public:
  explicit Writer(std::span<uint8_t> buffer) : buffer_(buffer) {}
  bool ok() const { return ok_; }
  size_t length() const { return length_; }
  void byte(uint8_t value) {
    if (!room(1)) return;
    buffer_[length_++] = value;
  }
  void be16(uint16_t value) {
    if (!room(2)) return;
    put_be16(&buffer_[length_], value);
    length_ += 2;
  }
  void be32(uint32_t value) {
    if (!room(4)) return;
    put_be32(&buffer_[length_], value);
    length_ += 4;
  }
  void bytes(std::string_view text) {
    if (!room(text.size())) return;
    for (const char c : text) buffer_[length_++] = static_cast<uint8_t>(c);
  }
  // Writes "a.bc." as 1, a, 2, b, c, 0; an empty name or "." becomes the single zero byte. The
  // length of a label is narrowed to one byte here, so names must have passed
  // domain_name_encodable before.
  void name(std::string_view text) {
    if (!text.empty() && text.back() == '.') text.remove_suffix(1);
    while (!text.empty()) {
      const size_t dot = text.find('.');
      const std::string_view label = text.substr(0, dot);
      byte(static_cast<uint8_t>(label.size()));
      bytes(label);
      text = dot == text.npos ? std::string_view() : text.substr(dot + 1);
    }
    byte(0);
  }
  /// A character-string: a length byte and at most 255 characters.
  void character_string(std::string_view text) {
    text = text.substr(0, 255);
    byte(static_cast<uint8_t>(text.size()));
    bytes(text);
  }
  // Makes no check of its own: both bytes must have been written already.
  void patch_be16(size_t at, uint16_t value) { put_be16(&buffer_[at], value); }
  // Takes back everything after the given length and clears the failure, so that the message can
  // be finished after an entry that did not fit.
  void cut(size_t length) {
    length_ = length;
    ok_ = true;
  }

 private:
  bool room(size_t count) {
    // The length never exceeds the buffer, so the subtraction cannot wrap. A failure sticks even
    // for smaller fields that would still fit, as they would land in the place of the missing one.
    if (ok_ && buffer_.size() - length_ >= count) return true;
    ok_ = false;
    return false;
  }
  std::span<uint8_t> buffer_;
  size_t length_ = 0;
  bool ok_ = true;
};

// Tests the names that encoding will write, the owner's as well as those in the data, before a
// byte of the record goes out. Without data only the owner's name matters.
bool record_encodable(const resource_record& record) {
  if (!domain_name_encodable(record_full_name(record))) return false;
  if (record.data_length == 0) return true;
  if (is_one_name_type(record.type)) return domain_name_encodable(record.text);
  switch (record.type) {
    case dns_type::soa:
    case dns_type::minfo: return domain_name_encodable(record.text) && domain_name_encodable(record.second);
    case dns_type::mx: return domain_name_encodable(record.text);
    default: return true;
  }
}

void domain_encode_record(Writer& out, const resource_record& record) {
  out.name(record_full_name(record));
  out.be16(record.type);
  out.be16(record.rclass);
  out.be32(sent_ttl);
  // The length of the data is not known yet, so its place is kept and filled at the end. For an
  // address at length_at 20, writing stops at 26, and 26 - 20 - 2 gives 4.
  const size_t length_at = out.length();
  out.be16(0);
  if (record.data_length != 0) {
    if (is_one_name_type(record.type)) {
      out.name(record.text);
    } else {
      switch (record.type) {
        case dns_type::a: out.be32(record.address); break;
        case dns_type::soa:
          out.name(record.text);
          out.name(record.second);
          for (const uint32_t number : record.soa) out.be32(number);
          break;
        case dns_type::hinfo:
          out.character_string(record.text);
          out.character_string(record.second);
          break;
        case dns_type::minfo:
          out.name(record.text);
          out.name(record.second);
          break;
        case dns_type::mx:
          out.be16(record.preference);
          out.name(record.text);
          break;
        default: out.bytes(record.text); break;
      }
    }
  }
  // After a failure the length field itself may lie outside the buffer, so it is patched only when
  // everything fitted; encode_section cuts the record off otherwise.
  if (out.ok()) out.patch_be16(length_at, static_cast<uint16_t>(out.length() - length_at - 2));
}

uint16_t header_flags(const dns_message& message) {
  // The opcode takes bits 11 to 14 and the response code the lowest four: opcode 1 with code 3
  // gives 0x0803. decode_flags is the inverse, and the two must change together.
  uint16_t flags = static_cast<uint16_t>((message.opcode & 0x0f) << 11 | (message.rcode & 0x0f));
  if (message.qr) flags |= 0x8000;
  if (message.aa) flags |= dns_flag::aa;
  if (message.tc) flags |= dns_flag::tc;
  if (message.rd) flags |= dns_flag::rd;
  if (message.ra) flags |= dns_flag::ra;
  return flags;
}

// These overloads and those of encode_entry let encode_section treat questions and records alike.
bool encodable(const domain_question& question) { return domain_name_encodable(question.name); }
bool encodable(const resource_record& record) { return record_encodable(record); }

void encode_entry(Writer& out, const domain_question& question) {
  out.name(question.name);
  out.be16(question.type);
  out.be16(question.qclass);
}
void encode_entry(Writer& out, const resource_record& record) { domain_encode_record(out, record); }

/// Writes the entries of a section that can be encoded and gives their count. Once one has not
/// fitted, `full` is set and nothing more is written, in this section or the later ones.
template <typename Entry>
uint16_t encode_section(Writer& out, const std::vector<Entry>& entries, bool& full) {
  uint16_t count = 0;
  for (const auto& entry : entries) {
    // An entry without a wire form is left out and not counted, so the count in the header agrees
    // with what was written.
    if (full || !encodable(entry)) continue;
    const size_t before = out.length();
    encode_entry(out, entry);
    if (!out.ok()) {
      // The cut removes the half-written entry, so the message ends after the last one that
      // fitted.
      out.cut(before);
      full = true;
      continue;
    }
    ++count;
  }
  return count;
}

/// Reads the bytes of a received message, never past their end.
class Reader {
 public:
  Reader(Bytes message, size_t at) : message_(message), at_(at) {}
  size_t at() const { return at_; }
  // A position beyond the end gives 0 instead of a wrapped difference, which would pass as a huge
  // number of bytes.
  size_t left() const { return at_ <= message_.size() ? message_.size() - at_ : 0; }
  bool skip(size_t count) {
    if (left() < count) return false;
    at_ += count;
    return true;
  }
  std::optional<uint16_t> be16() {
    if (left() < 2) return std::nullopt;
    const uint16_t value = get_be16(&message_[at_]);
    at_ += 2;
    return value;
  }
  std::optional<uint32_t> be32() {
    if (left() < 4) return std::nullopt;
    const uint32_t value = get_be32(&message_[at_]);
    at_ += 4;
    return value;
  }
  std::optional<std::string> name() {
    auto decoded = decode_domain_name(message_, at_);
    if (!decoded) return std::nullopt;
    // The size is what the name takes up at this place. Where it ends in a compression pointer,
    // reading goes on after the pointer and not at its target.
    at_ += decoded->size;
    return std::move(decoded->text);
  }
  std::optional<std::string> character_string() {
    if (left() < 1) return std::nullopt;
    const size_t length = message_[at_];
    if (left() < 1 + length) return std::nullopt;
    // An empty string may end the message, where there is no byte to point at.
    const Bytes text = message_.subspan(at_ + 1, length);
    at_ += 1 + length;
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
  }
  // The caller must have checked that count bytes are left and that count is not 0, since the
  // address of the first byte is taken. Its one use, in decode_data, comes after both tests in
  // domain_decode_record.
  std::string raw(size_t count) {
    std::string text(reinterpret_cast<const char*>(&message_[at_]), count);
    at_ += count;
    return text;
  }

 private:
  Bytes message_;
  size_t at_;
};

std::optional<domain_question> domain_decode_question(Reader& in) {
  domain_question question;
  auto name = in.name();
  const auto type = in.be16();
  const auto qclass = in.be16();
  // A failed read does not stop the ones after it, so their values may be wrong; this one test
  // throws the whole question away in that case.
  if (!name || !type || !qclass) return std::nullopt;
  question.name = std::move(*name);
  question.type = *type;
  question.qclass = *qclass;
  return question;
}

/// Two strings of the data, both names or both character-strings, into the record's two texts.
bool decode_pair(Reader& in, std::optional<std::string> (Reader::*field)(), resource_record& record) {
  auto first = (in.*field)();
  auto second = (in.*field)();
  if (!first || !second) return false;
  record.text = std::move(*first);
  record.second = std::move(*second);
  return true;
}

bool decode_soa(Reader& in, resource_record& record) {
  if (!decode_pair(in, &Reader::name, record)) return false;
  for (auto& number : record.soa) {
    const auto value = in.be32();
    if (!value) return false;
    number = *value;
  }
  return true;
}

bool decode_mx(Reader& in, resource_record& record) {
  const auto preference = in.be16();
  auto exchange = in.name();
  if (!preference || !exchange) return false;
  record.preference = *preference;
  record.text = std::move(*exchange);
  return true;
}

/// The data of a record, which must end within its length.
bool decode_data(Bytes message, size_t start, size_t length, resource_record& record) {
  // The view keeps the start of the message, because compression pointers count from there, and
  // ends with the record, so that a read running past the record's data fails.
  Reader in(message.first(start + length), start);
  if (is_one_name_type(record.type)) {
    auto name = in.name();
    if (!name) return false;
    record.text = std::move(*name);
    return true;
  }
  switch (record.type) {
    case dns_type::a: {
      const auto address = in.be32();
      if (!address) return false;
      record.address = *address;
      return true;
    }
    case dns_type::soa: return decode_soa(in, record);
    case dns_type::hinfo: return decode_pair(in, &Reader::character_string, record);
    case dns_type::minfo: return decode_pair(in, &Reader::name, record);
    case dns_type::mx: return decode_mx(in, record);
    // The bytes are kept as they came, for TXT with the length byte before each string;
    // txt_characters takes those out.
    default: record.text = in.raw(length); return true;
  }
}

std::optional<resource_record> domain_decode_record(Bytes message, Reader& in) {
  resource_record record;
  auto name = in.name();
  const auto type = in.be16();
  const auto rclass = in.be16();
  const auto ttl = in.be32();
  const auto length = in.be16();
  // The length given must fit in the bytes left, which both the skip and the view made by
  // decode_data rely on.
  if (!name || !type || !rclass || !ttl || !length || in.left() < *length) return std::nullopt;
  record.name = std::move(*name);
  record.type = *type;
  record.rclass = *rclass;
  record.ttl = *ttl;
  const size_t start = in.at();
  // The position moves by the length given, not by what the data decodes to, so the next record is
  // found even when the data has bytes to spare.
  in.skip(*length);
  // Empty data and types that are not known give a record whose data_length is not set; for the
  // latter the data is passed over unread.
  if (*length == 0 || record.type == dns_type::none || record.type > dns_type::last_known) return record;
  if (!decode_data(message, start, *length, record)) return std::nullopt;
  // Set only once the data has decoded, since a data_length other than 0 tells other code that the
  // data fields are filled.
  record.data_length = *length;
  return record;
}

void decode_flags(dns_message& message, uint16_t flags) {
  message.qr = (flags & 0x8000) != 0;
  message.opcode = static_cast<uint8_t>(flags >> 11 & 0x0f);
  message.aa = (flags & dns_flag::aa) != 0;
  message.tc = (flags & dns_flag::tc) != 0;
  message.rd = (flags & dns_flag::rd) != 0;
  message.ra = (flags & dns_flag::ra) != 0;
  message.rcode = static_cast<uint8_t>(flags & 0x0f);
}

/// The entries of a section, as many of those that its count gives as the bytes left could hold; a
/// count that they cannot leaves the message not whole. False, and not whole, when one does not decode.
template <typename Decode, typename Entry>
bool decode_section(Reader& in, size_t given, size_t least, Decode decode, std::vector<Entry>& entries,
                    bool& whole) {
  // A count is just a claim of the sender. With 33 bytes left and at least 11 for a record, a
  // count of 1000 leads to three attempts, and the message is marked as not whole.
  const size_t count = std::min(given, in.left() / least);
  if (count != given) whole = false;
  for (size_t i = 0; i < count; ++i) {
    auto entry = decode();
    if (!entry) {
      whole = false;
      return false;
    }
    entries.push_back(std::move(*entry));
  }
  return true;
}

}  // namespace

const char* domain_type_name(unsigned type) {
  // The index is the type number, so the order must stay: 15 gives "MX". The numbers from 252 are
  // for questions and are handled apart.
  static constexpr const char* names[] = {"",   "A",    "NS",  "MD",  "MF",    "CNAME", "SOA", "MB", "MG",
                                          "MR", "NULL", "WKS", "PTR", "HINFO", "MINFO", "MX",  "TXT"};
  if (type < std::size(names)) return names[type];
  switch (type) {
    case 252: return "AXFR";
    case 253: return "MAILB";
    case 254: return "MAILA";
    case 255: return "ANY";
    default: return "UNKNOWN";
  }
}

bool is_address_text(std::string_view text) { return text.find_first_not_of("0123456789.[") == text.npos; }

// A name with a final dot is complete, and others are relative to the record's origin: "gw" with
// origin "example.com." gives "gw.example.com.". Without an origin the name is returned as it is.
std::string record_full_name(const resource_record& record) {
  if (record.name.ends_with('.') || !record.origin) return record.name;
  return record.name + "." + *record.origin;
}

dns_message domain_build_query(bool qr, uint8_t opcode, uint16_t flags, uint8_t rcode, std::string_view name,
                               uint16_t qclass, uint16_t type) {
  dns_message message;
  // The resolver derives the round trip from this id, so it must stay the low 16 bits of the clock
  // in seconds.
  message.id = static_cast<uint16_t>(clock_seconds());
  message.qr = qr;
  message.opcode = opcode;
  // These four bits are all that is taken from flags; the opcode and the response code come from
  // their own arguments.
  message.aa = (flags & dns_flag::aa) != 0;
  message.tc = (flags & dns_flag::tc) != 0;
  message.rd = (flags & dns_flag::rd) != 0;
  message.ra = (flags & dns_flag::ra) != 0;
  message.rcode = rcode;
  // The question holds its type before its class, the reverse of the order of the parameters.
  message.questions.push_back({std::string(name), type, qclass});
  return message;
}

bool domain_name_encodable(std::string_view name) {
  if (name.empty() || name == ".") return true;
  if (name.back() == '.') name.remove_suffix(1);
  // The wire form is a length byte per label, the labels, and the final zero byte.
  if (name.size() + 2 > dns_name_limit) return false;
  for (;;) {
    const size_t dot = name.find('.');
    const size_t label = dot == name.npos ? name.size() : dot;
    // An empty label, as in "a..b", would be written as a zero byte and end the name early.
    if (label == 0 || label > dns_label_limit) return false;
    if (dot == name.npos) return true;
    name.remove_prefix(dot + 1);
  }
}

size_t domain_encode_message(const dns_message& message, std::span<uint8_t> buffer) {
  Writer out(buffer);
  out.be16(message.id);
  uint16_t flags = header_flags(message);
  out.be16(flags);
  // Places for the four counts, which are known only after the sections are written. A buffer too
  // small for the header gives 0.
  for (int count = 0; count < 4; ++count) out.be16(0);
  if (!out.ok()) return 0;

  bool full = false;
  // The elements of a braced list are evaluated from left to right, and the wire order of the
  // sections depends on that; as arguments of a function call they would have no fixed order.
  const std::array<uint16_t, 4> counts{
      encode_section(out, message.questions, full), encode_section(out, message.answers, full),
      encode_section(out, message.authority, full), encode_section(out, message.additional, full)};
  if (full) flags |= dns_flag::tc;
  // The flags are written a second time because the truncation bit is settled only now. They stand
  // at offset 2, and the counts at 4, 6, 8 and 10.
  out.patch_be16(2, flags);
  for (size_t i = 0; i < counts.size(); ++i) out.patch_be16(4 + 2 * i, counts[i]);
  return out.length();
}

// Gives the text with a dot after every label, and the bytes that the name takes at the position.
// For the label "gw" followed by a pointer the size is 3 + 2 = 5, however long the rest at the
// target is.
std::optional<decoded_name> decode_domain_name(Bytes message, size_t position) {
  decoded_name result;
  bool followed = false;
  int pointers = 0;
  size_t at = position;
  for (;;) {
    if (at >= message.size()) return std::nullopt;
    const uint8_t length = message[at];
    if ((length & 0xc0) == 0xc0) {
      if (at + 1 >= message.size() || ++pointers > most_pointers) return std::nullopt;
      if (!followed) result.size += 2;
      followed = true;
      // The low six bits and the next byte form an offset from the start of the message: 0xC0 0x0C
      // leads to byte 12, just after the header. A target outside the message is caught at the top
      // of the loop.
      at = static_cast<size_t>(length & 0x3f) << 8 | message[at + 1];
      continue;
    }
    // Also refuses length bytes with just one of the two top bits set, which are neither a label
    // nor a pointer.
    if (length > dns_label_limit) return std::nullopt;
    if (!followed) result.size += 1 + length;
    if (length == 0) break;
    if (message.size() - at - 1 < length) return std::nullopt;
    // Room is needed for the label, its dot and a terminating zero.
    if (result.text.size() + length + 1 + 1 > name_text_area) return std::nullopt;
    result.text.append(reinterpret_cast<const char*>(&message[at + 1]), length);
    result.text += '.';
    at += 1 + length;
  }
  // The root name has no labels and would come out empty; it is given as a single dot.
  if (result.text.empty()) result.text.push_back('.');
  return result;
}

std::optional<dns_message> decode_dns_message(Bytes bytes) {
  if (bytes.size() < header_size) return std::nullopt;
  dns_message message;
  message.id = get_be16(&bytes[0]);
  decode_flags(message, get_be16(&bytes[2]));
  Reader in(bytes, header_size);
  // Starts as true and is cleared by decode_section. No value comes back only for fewer than 12
  // bytes, so damage further on shows in this flag alone.
  message.whole = true;
  const auto count_at = [&](size_t at) { return size_t{get_be16(&bytes[at])}; };
  const auto question = [&] { return domain_decode_question(in); };
  const auto record = [&] { return domain_decode_record(bytes, in); };
  // An entry that does not decode ends the message there.
  if (!decode_section(in, count_at(4), least_question, question, message.questions, message.whole) ||
      !decode_section(in, count_at(6), least_record, record, message.answers, message.whole) ||
      !decode_section(in, count_at(8), least_record, record, message.authority, message.whole)) {
    return message;
  }
  // No section follows, so the result is not needed; a failure still clears the whole flag.
  decode_section(in, count_at(10), least_record, record, message.additional, message.whole);
  return message;
}

// Tells equal (0) from different (1) and gives no order, so it cannot serve for sorting. Names are
// compared as held, without their origin, and TTLs are not compared.
int domain_record_compare(const resource_record& a, const resource_record& b) {
  if (a.name.size() != b.name.size() || !equal_nocase(a.name, b.name) || a.type != b.type ||
      a.rclass != b.rclass)
    return 1;
  // Two negative entries for the same name, type and class are equal, but a negative one never
  // equals a record with data.
  if (a.data_length == 0 || b.data_length == 0) return a.data_length == 0 && b.data_length == 0 ? 0 : 1;
  switch (a.type) {
    case dns_type::a: return a.address == b.address ? 0 : 1;
    // Two SOA records with the same serial count as equal, whatever their other fields hold.
    case dns_type::soa: return a.soa[soa_field::serial] == b.soa[soa_field::serial] ? 0 : 1;
    case dns_type::hinfo:
    case dns_type::minfo: return a.text == b.text && a.second == b.second ? 0 : 1;
    default:
      if (a.type == dns_type::none || a.type > dns_type::last_known) return 0;
      return a.text == b.text ? 0 : 1;
  }
}

std::string txt_characters(std::string_view data) {
  std::string text;
  while (!data.empty()) {
    // The cast keeps lengths above 127 from turning negative, and the limit makes a length that
    // runs past the end take what is left. The bytes 3, a, b, c, 2, d, e give "abcde".
    const size_t length = std::min<size_t>(static_cast<uint8_t>(data[0]), data.size() - 1);
    text += data.substr(1, length);
    data.remove_prefix(1 + length);
  }
  return text;
}

}  // namespace mirt
