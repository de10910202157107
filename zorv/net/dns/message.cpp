/*
 * Builds one-question queries, decodes messages from the wire and renders decoded ones as text.
 * Decoding goes through a reader that holds the position and a failure flag, with questions,
 * answers, authority and additional records read in that order, because a record's start is known
 * only once the one before it has been decoded. The first bad record therefore ends the decoding,
 * and what was read before it stays in the message. A name is meant to pass the validity check
 * before a query is built from it.
 */
#include "zorv/net/dns/message.h"

#include "zorv/kernel/text/text.h"

namespace zorv {
namespace {

constexpr size_t header_length = 12;
constexpr size_t longest_label = 63;
constexpr size_t longest_encoded_name = 255;
constexpr size_t longest_decoded_name = 511;
constexpr int most_pointers = 127;
// Both top bits set in a length byte mark a compression pointer. The other 14 bits of the two-byte
// field are an offset from the start of the message.
constexpr uint8_t pointer_tag = 0xc0;
constexpr uint16_t pointer_offset_mask = 0x3fff;

constexpr uint16_t flag_qr = 0x8000;
constexpr uint16_t flag_aa = 0x0400;
constexpr uint16_t flag_tc = 0x0200;
constexpr uint16_t flag_rd = 0x0100;
constexpr uint16_t flag_ra = 0x0080;

/// Reads fields from a stretch of a message. One that is not all there spoils the reader for good, so a
/// run of reads needs one check, at its end.
class FieldReader {
 public:
  explicit FieldReader(Bytes message) : message_(message), rest_(message) {}

  bool good() const { return good_; }

  uint8_t u8() {
    // A failed take returns an empty field, so the flag has to be tested before the first byte is
    // touched.
    const Bytes field = take(1);
    return good_ ? field[0] : 0;
  }
  uint16_t u16() {
    const Bytes field = take(2);
    return good_ ? get_be16(field.data()) : 0;
  }
  uint32_t u32() {
    const Bytes field = take(4);
    return good_ ? get_be32(field.data()) : 0;
  }
  std::string counted_text() { return std::string(text_of(take(u8()))); }
  std::string remaining_text() { return std::string(text_of(take(rest_.size()))); }

  /// Takes that many bytes as a stretch of their own.
  FieldReader stretch(size_t length) {
    const Bytes bytes = take(length);
    // The copy is made after the take, so a stretch that runs past the end starts out bad. This
    // reader has already moved beyond the stretch, whatever its decoder leaves unread.
    FieldReader part = *this;
    part.rest_ = bytes;
    return part;
  }

  std::string decode_domain_name();

 private:
  Bytes take(size_t length) {
    // The flag is never set back, and a bad reader hands out nothing more, even where a shorter
    // field would still fit.
    if (length > rest_.size()) good_ = false;
    if (!good_) return {};
    const Bytes field = rest_.first(length);
    rest_ = rest_.subspan(length);
    return field;
  }

  // Kept whole beside the unread rest because pointers count from the first byte of the message,
  // even when the name is read inside a stretch.
  Bytes message_;
  Bytes rest_;
  bool good_ = true;
};

// Collects labels until a zero length byte, each followed by a dot. A read past the end also
// yields 0 and so ends the loop; the check after it tells the two apart. The bytes 0xc0 0x0c, for
// instance, give offset 12, the first byte behind the header.
std::string FieldReader::decode_domain_name() {
  std::string name;
  FieldReader elsewhere(message_);
  FieldReader* from = this;  // until the first pointer, which ends the name's bytes here
  int pointers = 0;
  while (const uint8_t length = from->u8()) {
    if ((length & pointer_tag) == pointer_tag) {
      const size_t offset = (length << 8 | from->u8()) & pointer_offset_mask;
      // A pointer may lead back to itself or to an earlier one, so the count is what ends such a
      // loop: the 128th pointer makes the name bad.
      if (!from->good_ || ++pointers > most_pointers) break;
      // A new reader is needed for every jump, since taking the offset must start at byte 0 and
      // not where the last jump had got to.
      elsewhere = FieldReader(message_);
      elsewhere.take(offset);
      from = &elsewhere;
    } else {
      name.append(text_of(from->take(length))).push_back('.');
      if (name.size() > longest_decoded_name) break;
    }
  }
  // A failure behind a pointer happens in the other reader, so it is carried over to this one,
  // which is the one the callers check.
  if (!from->good_ || pointers > most_pointers || name.size() > longest_decoded_name) good_ = false;
  return name.empty() ? "." : name;
}

RecordData decode_data(RecordType type, FieldReader& in) {
  switch (type) {
    case RecordType::a: return in.u32();
    case RecordType::ns:
    case RecordType::cname:
    case RecordType::mb:
    case RecordType::mg:
    case RecordType::mr:
    case RecordType::ptr: return in.decode_domain_name();
    case RecordType::soa:
      // Braced initialisers are evaluated from left to right, so the reads follow the order on the
      // wire. Function arguments in parentheses would not guarantee that.
      return ZoneAuthority{
          in.decode_domain_name(), in.decode_domain_name(), in.u32(), in.u32(), in.u32(), in.u32(), in.u32()};
    case RecordType::hinfo: return HostInfo{in.counted_text(), in.counted_text()};
    case RecordType::mx: return MailExchanger{in.u16(), in.decode_domain_name()};
    case RecordType::txt:
      if (std::string text = in.remaining_text(); !text.empty()) return text;
      return {};
    // Data of other types is dropped without harm to the records after it, because the caller has
    // already taken its whole length.
    default: return {};
  }
}

std::optional<resource_record> decode_record(RecordSource section, FieldReader& in) {
  resource_record record{.source = section, .name = in.decode_domain_name(), .ttl = 0};
  record.type = static_cast<RecordType>(in.u16());
  record.record_class = in.u16();
  // A question has neither a time to live nor data on the wire, so it keeps a ttl of 0 and empty
  // data.
  if (section != RecordSource::question) {
    record.ttl = static_cast<int32_t>(in.u32());
    FieldReader data = in.stretch(in.u16());
    record.rdata = decode_data(record.type, data);
    // The stretch has a flag of its own, so data too short for its type shows up here and not in
    // the outer reader.
    if (!data.good()) return std::nullopt;
  }
  if (!in.good()) return std::nullopt;
  return record;
}

// The count comes from the header and is not used to reserve memory. If it promises 65535 records
// and two are there, the third fails and ends the section.
bool decode_section(RecordSource section, size_t count, FieldReader& in, RecordList& into) {
  while (into.size() < count) {
    auto record = decode_record(section, in);
    if (!record) return false;
    into.push_back(std::move(*record));
  }
  return true;
}

void decode_sections(FieldReader& in, dns_message& message) {
  if (decode_section(RecordSource::question, message.qdcount, in, message.questions) &&
      decode_section(RecordSource::answer, message.ancount, in, message.answers) &&
      decode_section(RecordSource::authority, message.nscount, in, message.authority)) {
    decode_section(RecordSource::additional, message.arcount, in, message.additional);
  }
}

std::string records_text(const RecordList& records) {
  std::string text;
  for (const auto& record : records) text += write_record_text(record) + '\n';
  return text;
}

}  // namespace

bool is_valid_dns_name(std::string_view name) {
  if (name == ".") return true;
  if (name.ends_with('.')) name.remove_suffix(1);
  // On the wire each label has a length byte in front and a zero byte ends the name, so n
  // characters without the final dot take n + 2 bytes: "a.bc" becomes 1 a 2 b c 0, six bytes. The
  // longest name thus has 253 characters.
  if (name.size() + 2 > longest_encoded_name) return false;
  size_t label = 0;
  for (const char c : name) {
    if (c == '.' && label == 0) return false;
    label = c == '.' ? 0 : label + 1;
    if (label > longest_label) return false;
  }
  // The label count is still 0 here for an empty name and for one that ended in two dots, of which
  // only one was removed above.
  return label > 0;
}

std::vector<uint8_t> build_dns_query(uint16_t id, const resource_record& question) {
  std::vector<uint8_t> query(header_length);
  // Writes the id, the flags and a question count of 1. The other three counts stay at the zeros
  // the vector was created with.
  put_be16(put_be16(put_be16(query.data(), id), flag_rd), 1);
  for (const std::string& label : split_words(question.name, ".")) {
    // A valid label has at most 63 bytes, so the cast loses nothing and the length cannot be taken
    // for a pointer.
    query.push_back(static_cast<uint8_t>(label.size()));
    query.insert(query.end(), label.begin(), label.end());
  }
  query.push_back(0);

  const size_t name_end = query.size();
  query.resize(name_end + 4);
  // The address is taken after the resize, which may move the bytes.
  put_be16(put_be16(&query[name_end], static_cast<uint16_t>(question.type)), question.record_class);
  return query;
}

std::optional<dns_message> decode_dns_message(Bytes bytes) {
  if (bytes.size() < header_length) return std::nullopt;
  FieldReader in(bytes);
  dns_message message;
  message.id = in.u16();
  // Flags of 0x8583, for example, split into qr, aa, rd and ra set, opcode 0 and rcode 3.
  const uint16_t flags = in.u16();
  message.qr = flags & flag_qr;
  message.opcode = flags >> 11 & 0x0f;
  message.aa = flags & flag_aa;
  message.tc = flags & flag_tc;
  message.rd = flags & flag_rd;
  message.ra = flags & flag_ra;
  message.rcode = flags & 0x0f;
  message.qdcount = in.u16();
  message.ancount = in.u16();
  message.nscount = in.u16();
  message.arcount = in.u16();
  decode_sections(in, message);
  return message;
}

// The counts shown are those of the header, so a count above the number of lines below it tells of
// records that could not be decoded. Questions are written out here because the record format
// would add their ttl of 0.
std::string dns_show_message(const dns_message& message, uint32_t rtt) {
  std::string text = strprintf(
      "response id %u (rtt %u ms) qr %u opcode %u aa %u tc %u rd %u ra %u rcode %u\n", message.id, rtt,
      message.qr, message.opcode, message.aa, message.tc, message.rd, message.ra, message.rcode);
  text += strprintf("%u questions:\n", message.qdcount);
  for (const auto& question : message.questions) {
    text += strprintf("%s type %s class %u\n", question.name.c_str(), dns_type_name(question.type).c_str(),
                      question.record_class);
  }
  text += strprintf("%u answers:\n", message.ancount) + records_text(message.answers);
  text += strprintf("%u authority:\n", message.nscount) + records_text(message.authority);
  text += strprintf("%u additional:\n", message.arcount) + records_text(message.additional);
  return text;
}

}  // namespace zorv
