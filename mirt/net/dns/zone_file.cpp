#include "mirt/net/dns/zone_file.h"

#include <cinttypes>

#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/ip/address.h"

namespace mirt {
namespace {

constexpr size_t remembered_name_limit = 125;

std::vector<std::string_view> split_tokens(std::string_view line) {
  std::vector<std::string_view> tokens;
  size_t at = 0;
  for (;;) {
    at = line.find_first_not_of(" \t\r\n", at);
    if (at == line.npos) return tokens;
    const size_t end = line.find_first_of(" \t\r\n", at);
    tokens.push_back(line.substr(at, end == line.npos ? line.npos : end - at));
    if (end == line.npos) return tokens;
    at = end;
  }
}

/// Decimal digits, as many as come, in 32 bits.
uint32_t parse_number(std::string_view token) {
  uint32_t value = 0;
  for (const char c : token) {
    if (!is_digit(c)) break;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value;
}

bool starts_with_digit(std::string_view token) { return !token.empty() && is_digit(token[0]); }

bool is_white(std::string_view text) { return text.find_first_not_of(" \t\r\n") == text.npos; }

/// One line of the file, without its line feed. Of a line longer than `zone_line_limit` characters only
/// the start is kept; the rest is read past, and `blank` tells whether the whole line is white space.
struct zone_line {
  std::string text;
  bool too_long = false;
  bool blank = false;
};

std::optional<zone_line> next_line(pc::File& file) {
  auto text = file.read_line(zone_line_limit + 2);
  if (!text) return std::nullopt;
  zone_line line;
  line.blank = is_white(*text);
  bool ended = text->ends_with('\n');
  if (ended) text->pop_back();
  line.too_long = text->size() > zone_line_limit;
  while (!ended) {
    const auto rest = file.read_line(zone_line_limit);
    if (!rest) break;
    ended = rest->ends_with('\n');
    line.blank = line.blank && is_white(*rest);
  }
  line.text = std::move(*text);
  return line;
}

uint16_t type_from_name(std::string_view token) {
  for (uint16_t type = 1; type <= dns_type::last_known; ++type) {
    if (token == domain_type_name(type)) return type;
  }
  return dns_type::none;
}

/// The five numbers of an SOA record that opened a "(" list, from the lines that follow. A line that
/// is too long and not blank is an error line: it is left in `error_line` and the result is false.
bool read_soa_list(pc::File& file, resource_record& record, std::string& error_line) {
  size_t filled = 0;
  while (filled < record.soa.size()) {
    auto line = next_line(file);
    if (!line) return true;
    if (line->too_long && !line->blank) {
      error_line = std::move(line->text);
      return false;
    }
    for (const auto token : split_tokens(line->text)) {
      if (token.starts_with(';')) break;
      if (token.starts_with(')')) return true;
      if (starts_with_digit(token)) record.soa[filled] = parse_number(token);
      if (++filled == record.soa.size()) return true;
    }
  }
  return true;
}

/// False, with the line in `error_line`, for an error line among the following lines that it read.
bool parse_data(pc::File& file, std::span<const std::string_view> data, resource_record& record,
                std::string& error_line) {
  if (data.empty() || record.type == dns_type::none) return true;
  const auto token = [&](size_t i) { return i < data.size() ? data[i] : std::string_view(); };
  switch (record.type) {
    case dns_type::a:
      record.address = parse_dotted_quad(data[0]);
      record.data_length = 4;
      return true;
    case dns_type::txt:
      record.text = std::string(1, static_cast<char>(data[0].size())) + std::string(data[0]);
      record.data_length = static_cast<uint16_t>(data[0].size() + 1);
      return true;
    case dns_type::hinfo:
    case dns_type::minfo:
      record.text = data[0];
      record.second = token(1);
      record.data_length = static_cast<uint16_t>(record.text.size() + 2 + record.second.size());
      return true;
    case dns_type::mx:
      record.preference = static_cast<uint16_t>(parse_number(data[0]));
      record.text = token(1);
      record.data_length = static_cast<uint16_t>(2 + record.text.size() + 1);
      return true;
    case dns_type::soa: {
      record.text = data[0];
      record.second = token(1);
      record.data_length = static_cast<uint16_t>(record.text.size() + 1 + record.second.size() + 1 + 20);
      if (token(2).starts_with('(')) return read_soa_list(file, record, error_line);
      for (size_t i = 0; i < record.soa.size(); ++i) record.soa[i] = parse_number(token(2 + i));
      return true;
    }
    default:
      record.text = data[0];
      record.data_length = static_cast<uint16_t>(data[0].size() + 1);
      return true;
  }
}

bool bad_text(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte == 0x7f || std::string_view("#;()$").find(c) != std::string_view::npos)
      return true;
  }
  return false;
}

/// The tokens of one line and the next one to take. A line that was cut short gives no fields after
/// its name, so that it ends up an error line.
struct record_line {
  std::vector<std::string_view> tokens;
  size_t next = 0;
  bool whole = true;

  bool more() const { return whole && next < tokens.size(); }
  /// The next token, or an empty one when none is left.
  std::string_view take() { return next < tokens.size() ? tokens[next++] : std::string_view(); }
  std::span<const std::string_view> rest() const { return std::span(tokens).subspan(next); }
};

bool is_comment_or_blank(std::string_view line, const record_line& fields) {
  return line.starts_with('#') || line.starts_with(';') || fields.tokens.empty();
}

/// "$origin" with a name sets the current origin and without one clears it; other directives are
/// skipped. While `domain load` runs the origin is the shared one from `origin_list`.
void apply_directive(const record_line& fields, zone_reader_state& state) {
  const std::string_view directive = fields.tokens[0];
  if (directive.size() < 7 || !equal_nocase(directive.substr(0, 7), "$origin")) return;
  if (fields.tokens.size() < 2) {
    state.origin = nullptr;
  } else {
    const std::string_view origin = fields.tokens[1];
    state.origin = state.loading ? origin_list_find(origin) : std::make_shared<const std::string>(origin);
  }
}

/// What "@" stands for: the current origin, else the domain suffix; with neither it stays "@".
std::string_view at_sign_name(const zone_reader_state& state) {
  if (state.origin) return *state.origin;
  if (domain_suffix) return *domain_suffix;
  return "@";
}

/// A line that begins with white space repeats the previous record's name; otherwise the first token
/// is the name, and a non-empty one is remembered for the lines that follow.
void take_name(std::string_view line, record_line& fields, zone_reader_state& state,
               resource_record& record) {
  if (is_blank(line[0])) {
    record.name = state.previous_name;
    return;
  }
  const std::string_view name = fields.take();
  record.name = name == "@" ? at_sign_name(state) : name;
  if (!record.name.empty()) state.previous_name = record.name.substr(0, remembered_name_limit);
}

/// A TTL or a class that the line gives becomes the current one; the record gets the current one.
void take_ttl_and_class(record_line& fields, zone_reader_state& state, resource_record& record) {
  if (fields.more() && starts_with_digit(fields.tokens[fields.next])) state.ttl = parse_number(fields.take());
  record.ttl = state.ttl;
  if (fields.more() && fields.tokens[fields.next] == "IN") {
    state.rclass = class_in;
    ++fields.next;
  } else if (fields.more() && starts_with_digit(fields.tokens[fields.next])) {
    state.rclass = static_cast<uint16_t>(parse_number(fields.take()));
  }
  record.rclass = state.rclass;
}

/// The record on the line, or nothing for an error line, which is shown and ends the scan.
std::optional<resource_record> read_record(pc::File& file, const std::string& line, record_line& fields,
                                           zone_reader_state& state) {
  resource_record record;
  take_name(line, fields, state, record);
  if (!record.name.ends_with('.')) record.origin = state.origin;
  take_ttl_and_class(fields, state, record);
  std::string error_line = line;
  if (fields.more()) {
    record.type = type_from_name(fields.take());
    if (parse_data(file, fields.rest(), record, error_line)) return record;
  }
  out_printf("Error in domain file %s:\n-%s-\n", file.path().c_str(), error_line.c_str());
  file.seek_end();
  return std::nullopt;
}

}  // namespace

std::optional<resource_record> dfile_parse_record(pc::File& file, zone_reader_state& state) {
  for (;;) {
    const auto line = next_line(file);
    if (!line) return std::nullopt;
    // White space alone is skipped at any length; any other long line is an error line.
    if (line->blank) continue;
    record_line fields{split_tokens(line->text), 0, !line->too_long};
    if (fields.whole && is_comment_or_blank(line->text, fields)) continue;
    if (fields.whole && line->text.starts_with('$')) {
      apply_directive(fields, state);
      continue;
    }
    return read_record(file, line->text, fields, state);
  }
}

std::string record_line_text(const resource_record& record, bool with_origin) {
  std::string line = with_origin ? record_full_name(record) : record.name;
  if (record.ttl != 0) line += strprintf("\t%" PRIu32, record.ttl);
  if (record.rclass == class_in) {
    line += "\tIN";
  } else {
    if (record.ttl == 0) line += "\t0";
    line += strprintf("\t%u", record.rclass);
  }
  if (record.type <= dns_type::last_known) {
    line += strprintf("\t%s", domain_type_name(record.type));
  } else {
    line += strprintf("\t%u", record.type);
  }
  if (record.data_length == 0) return line;
  line += '\t';
  switch (record.type) {
    case dns_type::a: line += format_dotted_quad(record.address); break;
    case dns_type::soa:
      line += strprintf("%s\t%s\t%" PRIu32 "\t%" PRIu32 "\t%" PRIu32 "\t%" PRIu32 "\t%" PRIu32,
                        record.text.c_str(), record.second.c_str(), record.soa[0], record.soa[1],
                        record.soa[2], record.soa[3], record.soa[4]);
      break;
    case dns_type::hinfo:
    case dns_type::minfo: line += record.text + "\t" + record.second; break;
    case dns_type::mx: line += strprintf("%u\t%s", record.preference, record.text.c_str()); break;
    case dns_type::txt: line += txt_characters(record.text); break;
    default: line += record.text; break;
  }
  return line;
}

bool write_record_text(pc::File& file, const resource_record& record, bool with_origin) {
  if (!file) return false;
  if (!file.seek_end()) return false;
  const int64_t before = file.tell();
  if (file.write(record_line_text(record, with_origin) + "\n") && file.flush()) return true;
  file.truncate(before);
  return false;
}

bool record_storable(const resource_record& record) {
  if (bad_text(record.name)) return false;
  if (record.data_length != 0) {
    switch (record.type) {
      case dns_type::a: break;
      case dns_type::txt: {
        // An empty text would leave its column out: the line would read back without data.
        const std::string text = txt_characters(record.text);
        if (text.empty() || bad_text(text)) return false;
        break;
      }
      case dns_type::hinfo:
        // Empty strings would shift the columns.
        if (record.text.empty() || record.second.empty()) return false;
        [[fallthrough]];
      case dns_type::soa:
      case dns_type::minfo:
        if (bad_text(record.text) || bad_text(record.second)) return false;
        break;
      default:
        if (bad_text(record.text)) return false;
        break;
    }
  }
  return record_line_text(record, true).size() <= zone_line_limit;
}

std::string zone_work_path(std::string_view path) { return std::string(path) + ".$$$"; }

bool finish_work_file(pc::File work, bool written, std::string_view path) {
  const std::string work_path = work.path();
  if (written && work.flush() && !work.failed() && pc::replace(std::move(work), path)) return true;
  work.close();
  pc::remove_file(work_path);
  return false;
}

bool domain_save_file(std::string_view path) {
  pc::File work = pc::open(zone_work_path(path), "w+");
  if (!work) return false;
  const auto wanted = [](const resource_record& record) {
    return !(record.type == dns_type::a && record.address == 0);
  };
  bool written = true;
  if (!origin_list.empty()) {
    for (const auto& origin : origin_list) {
      written = work.printf("$origin\t%s\n", origin->c_str()) && written;
      for (const uint16_t type : any_type_order) {
        for (const auto& record : record_lists[type]) {
          const std::string_view own = record.origin ? std::string_view(*record.origin) : std::string_view();
          if (own != *origin || !wanted(record)) continue;
          written = work.write(record_line_text(record, false) + "\n") && written;
        }
      }
    }
  } else {
    for (const uint16_t type : any_type_order) {
      const std::string* last = nullptr;
      for (const auto& record : record_lists[type]) {
        if (!wanted(record)) continue;
        if (!record.name.ends_with('.')) {
          const std::string* origin = record.origin.get();
          if (origin && (!last || !equal_nocase(*last, *origin))) {
            written = work.printf("$origin %s\n", origin->c_str()) && written;
            last = origin;
          } else if (!origin && last) {
            written = work.write("$origin \n") && written;
            last = nullptr;
          }
        }
        written = work.write(record_line_text(record, false) + "\n") && written;
      }
    }
  }
  return finish_work_file(std::move(work), written, path);
}

}  // namespace mirt
