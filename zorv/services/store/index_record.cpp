/*
 * Turns header lines into an index record, and a record into bytes and back. `RecordBuilder`
 * receives classified lines and passes them to `parse_header_line`, which fills in the fields one
 * header at a time. Encoding first makes the texts storable, then cuts the record to the size
 * limit, and only then writes it. Decoding takes the fields off in the same order and judges at
 * the end whether they fit. The size is not worked out here, and the offset is neither written nor
 * read.
 */
#include "zorv/services/store/index_record.h"

#include <algorithm>
#include <array>

#include "zorv/kernel/text/text.h"
#include "zorv/services/store/date.h"
#include "zorv/services/store/little_endian.h"

namespace zorv {
namespace {

using Strings = std::vector<std::string>;

/// Number, type, status, size and the two times; the NULs of five texts; the ends of two lists.
constexpr size_t fixed_length = 4 + 1 + 1 + 4 + 2 * 4 + 5 + 2;

/// A record that is too long has its texts cut to this before its lists suffer.
constexpr size_t cut_text_length = 255;

// Encoding and decoding both go through this list, so its order is part of the file format. It is
// a template so that it serves const records as well.
template <typename Record>
auto texts_of(Record& record) {
  return std::array{&record.to, &record.from, &record.subject, &record.reply_to, &record.message_id};
}

size_t length_of(const Strings& list) {
  size_t length = 0;
  for (const std::string& entry : list) length += entry.size() + 1;
  return length;
}

// Counts what follows the length field: 25 bytes for a record whose texts and lists are all empty.
size_t length_of(const index_record& record) {
  size_t length = fixed_length + length_of(record.cc) + length_of(record.forwarded_to);
  for (const std::string* text : texts_of(record)) length += text->size();
  return length;
}

// Never lengthens a text. When find() gives npos for a length, the text stays whole.
void cut(std::string& text, size_t length) { text.resize(std::min(length, text.size())); }

/// A NUL would end a text early, and an empty entry its list.
void make_storable(index_record& record) {
  for (std::string* text : texts_of(record)) cut(*text, text->find('\0'));
  for (Strings* list : {&record.cc, &record.forwarded_to}) {
    for (std::string& entry : *list) cut(entry, entry.find('\0'));
    std::erase(*list, "");
  }
  for (std::string& call : record.forwarded_to) cut(call, forwarded_call_length);
}

/// The forwarded-to calls go last: without them a bulletin would be sent to the same partner again.
void cut_to_fit(index_record& record) {
  size_t length = length_of(record);
  for (std::string* text :
       {&record.subject, &record.to, &record.from, &record.reply_to, &record.message_id}) {
    if (length <= longest_index_record || text->size() <= cut_text_length) continue;
    // Takes no more than the excess, and never goes below 255 bytes. With a subject of 9000 bytes
    // and all else empty, the length is 9025, so 833 bytes go, which leaves 8167 + 25 = 8192.
    const size_t loss = std::min(length - longest_index_record, text->size() - cut_text_length);
    text->resize(text->size() - loss);
    length -= loss;
  }
  // By now the texts are as short as they may get if the record is still too long. Entries go from
  // the back, where the ones named first are.
  for (Strings* list : {&record.cc, &record.forwarded_to}) {
    for (; length > longest_index_record && !list->empty(); list->pop_back())
      length -= list->back().size() + 1;
  }
}

void put_string(std::string& bytes, const std::string& text) { bytes += text + '\0'; }

/// Takes fields off the front of a record. Past the end it gives zeroes and empty texts.
class Fields {
 public:
  explicit Fields(std::string_view bytes) : rest_(bytes) {}

  template <typename Number>
  Number number() {
    return have(sizeof(Number)) ? get_little_endian<Number>(take(sizeof(Number))) : 0;
  }

  std::string text() {
    const size_t length = std::min(rest_.find('\0'), rest_.size());
    // If no NUL is left, `length` + 1 exceeds the rest, so an unterminated text counts as an
    // overrun and comes back empty.
    return have(length + 1) ? std::string(take(length + 1).substr(0, length)) : "";
  }

  Strings list() {
    Strings entries;
    // Past the end text() gives an empty text, so this loop stops on damaged bytes too.
    for (std::string entry = text(); !entry.empty(); entry = text()) entries.push_back(entry);
    return entries;
  }

  bool used_exactly() const { return !overrun_ && rest_.empty(); }

 private:
  bool have(size_t count) {
    // An overrun sticks: every later field then comes out as zero or empty, even if it would fit.
    // That is why the decoder needs just one check, after the last field.
    overrun_ |= count > rest_.size();
    return !overrun_;
  }

  std::string_view take(size_t count) {
    const std::string_view taken = rest_.substr(0, count);
    rest_.remove_prefix(count);
    return taken;
  }

  std::string_view rest_;
  bool overrun_ = false;
};

/// On a continuation line a bare word counts only while the field is empty: it is the second of a list.
void set_address(std::string& field, std::string_view line) {
  // A bracketed address replaces what an earlier line gave. "To: Joe" sets the field to "Joe", and
  // a continuation line "<joe@host>" then changes it to "joe@host". The caller must not pass an
  // empty line.
  const std::string_view address = extract_address(line, is_blank(line[0]) && field.empty());
  if (!address.empty()) field = address;
}

/// What no record has room for is not kept in memory either.
void add_newest(Strings& list, std::string_view entry) {
  if (entry.empty()) return;
  list.emplace(list.begin(), entry);
  for (size_t length = length_of(list); length > longest_index_record; list.pop_back())
    length -= list.back().size() + 1;
}

// A second Subject header replaces the first, while continuation lines are joined with one blank.
// The size is tested before the text is added, so the result may exceed the limit by one piece;
// encoding cuts it.
void add_to_subject(std::string& subject, std::string_view text, bool continued) {
  if (!continued || subject.empty())
    subject = text;
  else if (subject.size() < longest_index_record)
    subject.append(" ").append(text);
}

/// "\tid AA123 ; date", the second line of the Received header that the message got on arrival.
void parse_receipt(std::string_view line, index_record& record) {
  if (const size_t id = line.find("AA"); id != line.npos)
    record.number = static_cast<uint32_t>(parse_decimal(line.substr(id + 2)));
  if (const size_t semicolon = line.find(';'); semicolon != line.npos)
    record.received = parse_mail_date(line.substr(semicolon + 1));
}

}  // namespace

// Takes a copy, so the cuts don't reach the caller's record. Cutting at NULs comes first because
// it changes the lengths that cut_to_fit() adds up.
std::string encode_index_record(index_record record) {
  make_storable(record);
  cut_to_fit(record);

  std::string bytes;
  // At most 8192 after the cuts, so it fits into 16 bits.
  put_little_endian(bytes, static_cast<uint16_t>(length_of(record)));
  put_little_endian(bytes, record.number);
  bytes += record.type;
  put_little_endian(bytes, record.status);
  put_little_endian(bytes, record.size);
  for (const std::string* text : texts_of(record)) put_string(bytes, *text);
  put_little_endian(bytes, record.received);
  put_little_endian(bytes, record.date);
  for (const Strings* list : {&record.cc, &record.forwarded_to}) {
    for (const std::string& entry : *list) put_string(bytes, entry);
    put_string(bytes, "");
  }
  return bytes;
}

std::optional<index_record> decode_index_record(std::string_view bytes) {
  Fields fields(bytes);
  index_record record;
  record.number = fields.number<uint32_t>();
  record.type = static_cast<char>(fields.number<uint8_t>());
  record.status = fields.number<uint8_t>();
  record.size = fields.number<uint32_t>();
  for (std::string* text : texts_of(record)) *text = fields.text();
  record.received = fields.number<uint32_t>();
  record.date = fields.number<uint32_t>();
  record.cc = fields.list();
  record.forwarded_to = fields.list();
  // Bytes left over are refused as well as missing ones.
  if (!fields.used_exactly()) return std::nullopt;
  return record;
}

void parse_header_line(std::string_view line, index_record& record, HeaderType type) {
  // Comes before the test for an empty value, so the header holds the message even with nothing
  // after its colon.
  if (type == HeaderType::bbs_hold) record.status |= status_held;
  line = strip_eol(line);
  const std::string_view value = header_value(line);
  // From here on neither `line` nor `value` is empty, which the looks at their first characters
  // rely on.
  if (value.empty()) return;
  const bool continued = is_blank(line[0]);

  switch (type) {
    case HeaderType::from: return set_address(record.from, line);
    case HeaderType::reply_to: return set_address(record.reply_to, line);
    case HeaderType::message_id: return set_address(record.message_id, line);
    case HeaderType::to: return set_address(record.to, line);
    case HeaderType::apparently_to:
      // Only a substitute: it never replaces an address that is already there.
      if (record.to.empty()) set_address(record.to, line);
      return;
    case HeaderType::subject: return add_to_subject(record.subject, value, continued);
    case HeaderType::date:
      // A continuation line is used only while there is no date yet, as when "Date:" stands alone
      // on its line.
      if (!continued || record.date == 0) record.date = parse_mail_date(value);
      return;
    case HeaderType::status:
      if (!continued && value[0] == 'R') record.status |= status_read;
      return;
    case HeaderType::bbs_type:
      if (!continued) record.type = value[0];
      return;
    case HeaderType::forwarded_to:
      return add_newest(record.forwarded_to, value.substr(0, forwarded_call_length));
    case HeaderType::cc:
      // "a@host, b@host" ends up as b@host, a@host, since each address goes to the front.
      for (const std::string& part : split_words(value, ","))
        add_newest(record.cc, extract_address(part, true));
      return;
    default: return;
  }
}

void RecordBuilder::take(const MessageLine& line) {
  if (line.section != Section::header || !line.starts_line) return;
  // The count goes up for every header line, so the receipt is looked for in the second one alone.
  // A Received header further down, from an earlier hop, can't change the number.
  if (++header_lines == 2 && line.type == HeaderType::received && is_blank(line.text[0]))
    parse_receipt(line.text, record);
  parse_header_line(line.text, record, line.type);
}

}  // namespace zorv
