/*
 * Reads the domain file and searches it for answers. Physical lines are stripped of comments and
 * joined across parentheses into one logical line, which is then split into name, attributes and
 * data. The reader carries the origin and the previous name from entry to entry, so entries must
 * be read in order from the start. `dfile_search` runs through them and ages what it returns by
 * the age of the file.
 */
#include "zorv/net/dns/domain_file.h"

#include <algorithm>
#include <cstdlib>

#include "platform/clock.h"
#include "zorv/kernel/core/process.h"
#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/files/paths.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/station.h"
#include "zorv/kernel/text/text.h"
#include "zorv/net/dns/resolver.h"
#include "zorv/net/ip/address.h"

namespace zorv {
namespace {

/// The line without its comment and the white space at its end.
std::string_view significant_part(std::string_view line) {
  // Only the end is trimmed: white space at the start of a line means that the name was left out.
  line = line.substr(0, line.find_first_of("#;"));
  while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
  return line;
}

/// Takes the time to live, the class and the type off the front of the fields.
void parse_attributes(std::string_view& fields, resource_record& record) {
  // Time to live and class are both optional, but must come in this order. For `3600 IN A`, the
  // number sets the ttl, `IN` is skipped and `A` gives the type. A class may also be a number
  // after `<`.
  std::string_view word = next_word(fields);
  if (!word.empty() && (is_digit(word[0]) || word[0] == '-')) {
    record.ttl = parse_decimal(word);
    word = next_word(fields);
  }
  if (word.starts_with('<')) {
    record.record_class = static_cast<uint16_t>(parse_decimal(word.substr(1)));
    word = next_word(fields);
  } else if (equal_nocase(word, "IN")) {
    word = next_word(fields);
  }
  record.type = parse_record_type(word);
}

/// No value for a type whose data we do not keep.
std::optional<RecordData> parse_data(RecordType type, std::string_view fields) {
  // Each call takes the next word off `fields`, so the order of the calls is the order of the
  // data. The braces below guarantee evaluation from left to right, which parentheses would not.
  const auto text = [&] { return std::string(next_word(fields)); };
  const auto number = [&] { return static_cast<uint32_t>(parse_decimal(next_word(fields))); };
  switch (type) {
    case RecordType::a: return parse_dotted_address(text());
    case RecordType::ns:
    case RecordType::cname:
    case RecordType::mb:
    case RecordType::mg:
    case RecordType::mr:
    case RecordType::ptr:
    case RecordType::txt: return text();
    case RecordType::soa:
      return ZoneAuthority{text(), text(), number(), number(), number(), number(), number()};
    case RecordType::hinfo: return HostInfo{text(), text()};
    case RecordType::mx: return MailExchanger{static_cast<uint16_t>(number()), text()};
    default: return std::nullopt;
  }
}

}  // namespace

// Returns a line that is not empty, with parentheses turned into spaces. For example, `x SOA a b
// (1` followed by `2 3 4 5)` comes out as a single line with all five numbers.
std::optional<std::string> DomainFileReader::dfile_read_line() {
  std::string line;
  bool in_parentheses = false;
  while (const auto physical = file_.read_line()) {
    const std::string_view part = significant_part(*physical);
    if (part.empty()) continue;
    if (in_parentheses) line += ' ';
    line += part;
    if (line.size() > dfile_longest_line) break;

    in_parentheses = (in_parentheses || part.find('(') != part.npos) && part.find(')') == part.npos;
    if (!in_parentheses) {
      std::replace_if(
          line.begin(), line.end(), [](char c) { return c == '(' || c == ')'; }, ' ');
      return line;
    }
  }
  // Text is left over when the line grew too long or the file ended inside parentheses.
  // `read_whole` then reports false, and the rewrite of the file is given up rather than lose the
  // rest.
  damaged_ = !line.empty();
  return std::nullopt;
}

// Names are relative to the last `$origin`, or to the configured suffix when there is none. `@`
// stands for that origin itself, or for the root if both are empty.
std::string DomainFileReader::full_name(std::string_view name) const {
  const std::string& origin = origin_.empty() ? dns_settings.suffix : origin_;
  if (name == "@") return origin.empty() ? "." : origin;
  return complete_name(name, origin);
}

std::optional<DomainFileEntry> DomainFileReader::dfile_parse_record() {
  // Yielding before each entry keeps a long file from holding up other processes.
  if (proc_may_block() && !station.shutting_down) proc_yield();
  const auto line = dfile_read_line();
  if (!line) return std::nullopt;

  DomainFileEntry entry;
  std::string_view fields = *line;
  const std::string_view first = next_word(fields);
  if (equal_nocase(first, "$origin")) {
    const std::string_view origin = next_word(fields);
    // A new origin is completed with the suffix, not with the origin before it. An empty one goes
    // back to the suffix.
    origin_ = origin.empty() ? "" : complete_name(origin, dns_settings.suffix);
    entry.origin_line = *line;
    return entry;
  }

  resource_record& record = entry.record;
  const bool nameless = is_blank(line->front());
  // The first word was not a name but already an attribute, so parsing starts over from the whole
  // line.
  if (nameless) fields = *line;
  record.name = previous_name_ = full_name(nameless ? previous_name_ : first);
  parse_attributes(fields, record);
  if (record.type == RecordType::none) return entry;

  fields = trim(fields);
  const auto data = parse_data(record.type, fields);
  // Data of an unsupported type is kept as text for the rewrite. A supported type with nothing
  // after it leaves the record without data, and searches pass over it.
  if (!data) {
    entry.foreign_data = fields;
  } else if (!fields.empty()) {
    // Only an alias's target is completed to a full name here; other names in the data stay as
    // written.
    record.rdata = record.type == RecordType::cname ? full_name(std::get<std::string>(*data)) : *data;
  }
  return entry;
}

RecordList dfile_search(const RecordList& questions) {
  pc::File file = fopen_guarded(paths.Dfile, "r");
  if (!file) return {};
  const auto status = pc::file_info(paths.Dfile);
  if (!status) {
    out_printf("dfile_search: can't get file status\n");
    return {};
  }
  // The times to live count from the file's time stamp. The absolute value also gives an age when
  // the stamp lies ahead of the clock.
  const int64_t age = std::abs(pc::now() - status->modified);
  // One question of a definite type stops at the first entry that does not match after one that
  // did, so its records must stand together in the file. Several questions, or one for any type,
  // read to the end.
  const bool one_run = questions.size() == 1 && questions[0].type != RecordType::any;

  RecordList found;
  DomainFileReader reader(std::move(file));
  while (auto entry = reader.dfile_parse_record()) {
    if (entry->record.has_data() && record_matches_any(questions, entry->record)) {
      record_age(entry->record, age);
      found.push_back(std::move(entry->record));
    } else if (one_run && !found.empty()) {
      break;
    }
  }
  return found;
}

}  // namespace zorv
