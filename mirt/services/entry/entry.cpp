// The decisions of message entry: the recipient line, the bulletin id history, address rewriting and
// who may be sent to.

#include "mirt/services/entry/entry.h"

#include <array>

#include "mirt/kernel/files/paths.h"
#include "mirt/kernel/station.h"
#include "mirt/kernel/text/text.h"
#include "mirt/kernel/text/wildcard.h"
#include "mirt/services/areas/areas.h"

namespace mirt {
namespace {

constexpr size_t piece_size = 255;
constexpr size_t result_size = 128;
constexpr std::string_view operators = "@<$";

bool has_control(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 32 || c == 127) return true;
  return false;
}

/// One rule applied to the address, when it matches: the result and whether the rule asks for a
/// second pass.
struct Rewritten {
  std::string address;
  bool again = false;
};

std::optional<Rewritten> apply_rules(std::string_view address) {
  pc::File file = pc::open(node_path(NodePath::rewrite), "r");
  if (!file) return std::nullopt;
  bool line_start = true;
  while (auto piece = file.read_line(piece_size)) {
    const bool start = line_start;
    line_start = piece->ends_with('\n');
    if (!start || piece->empty() || (*piece)[0] == '#') continue;
    std::string_view line = strip_newline(*piece);
    const size_t pattern_end = line.find_first_of(" \t");
    if (pattern_end == line.npos) continue;
    const std::string_view pattern = line.substr(0, pattern_end);
    std::array<std::string, 9> captures;
    if (!wildcard_match(address, pattern, captures)) continue;
    std::string_view rest = skip_white(line.substr(pattern_end));
    const size_t replacement_end = std::min(rest.find_first_of(" \t"), rest.size());
    const std::string_view replacement = rest.substr(0, replacement_end);
    std::string result;
    for (size_t i = 0; i < replacement.size(); ++i) {
      if (replacement[i] != '$') {
        result += replacement[i];
        continue;
      }
      if (++i == replacement.size()) break;
      const char c = replacement[i];
      if (c >= '1' && c <= '9') {
        result += captures[c - '1'];
      } else if (c == 'h' || c == 'H') {
        result += host_text();
      } else if (c == '$') {
        result += '$';
      }
    }
    result.resize(std::min(result.size(), result_size - 1));
    const std::string_view flags = rest.substr(replacement_end);
    return Rewritten{result, flags.find_first_of("rR") != flags.npos};
  }
  return std::nullopt;
}

/// The recipient line read as one stream, each word's end a separator: name [@ host] [< from] [$ id].
/// Each field ends at the operators that may follow it; an '@' in a sender belongs to it, and an id runs
/// to the end of its word.
struct recipient_line {
  enum field { name, host, from, id, none };
  static constexpr std::array<std::string_view, 4> ends{"@<$", "<$", "$", ""};
  static constexpr std::array<std::string_view, 4> wrong{"", "@", "<", ""};
  std::array<std::string, 4> values;
  int last = -1;         // the last field begun
  field reading = none;  // the field whose value is being read

  /// False when the character breaks the grammar.
  bool take(char c) {
    if (reading != none && wrong[reading].find(c) != std::string_view::npos) return false;
    const bool is_operator = operators.find(c) != operators.npos;
    if (is_operator && (reading == none || ends[reading].find(c) != std::string_view::npos))
      return begin_field(c == '@' ? host : c == '<' ? from : id);
    if (reading == none) {
      if (last >= 0) return false;  // a second name
      reading = name;
      last = name;
    }
    values[reading] += c;
    return true;
  }

  /// An operator must follow a value and come in its order.
  bool begin_field(field next) {
    if (last < 0 || (reading != none && values[reading].empty())) return false;
    if (next <= last) return false;
    last = next;
    reading = next;
    return true;
  }

  void end_word() {
    if (reading != none && !values[reading].empty()) reading = none;
  }

  bool complete() const { return last >= 0 && reading == none; }
};

}  // namespace

int mbox_recipients_parse(Args argv, mbox_session& record) {
  record.to.clear();
  record.from.clear();
  record.bulletin_id.clear();
  record.typed_to.clear();
  if (argv.size() < 2) return -1;
  recipient_line line;
  for (size_t w = 1; w < argv.size(); ++w) {
    for (const char c : argv[w])
      if (!line.take(c)) return -1;
    line.end_word();
  }
  if (!line.complete()) return -1;
  for (const std::string& value : line.values)
    if (has_control(value)) return -1;
  record.to = line.values[recipient_line::name];
  if (!line.values[recipient_line::host].empty()) record.to += "@" + line.values[recipient_line::host];
  record.from = line.values[recipient_line::from];
  record.bulletin_id = line.values[recipient_line::id];
  return 0;
}

bool bid_known(std::string_view bulletin_id) {
  if (const size_t underscore = bulletin_id.find('_');
      underscore != bulletin_id.npos && underscore + 1 < bulletin_id.size()) {
    const std::string_view own = bulletin_id.substr(underscore + 1);
    const std::string host = host_text();
    if (own.size() <= host.size() && equal_nocase(own, std::string_view(host).substr(0, own.size())))
      return true;
  }
  pc::File file = pc::open(node_path(NodePath::history), "r");
  if (!file) return false;
  bool line_start = true;
  while (auto piece = file.read_line(piece_size)) {
    const bool start = line_start;
    line_start = piece->ends_with('\n');
    if (start && line_start && equal_nocase(strip_newline(*piece), bulletin_id)) return true;
  }
  return false;
}

std::optional<std::string> rewrite_address(std::string_view address) {
  auto first = apply_rules(address);
  if (!first) return std::nullopt;
  if (first->again) {
    if (auto second = apply_rules(first->address)) return second->address;
  }
  return first->address;
}

bool mbox_local_address(std::string_view to) {
  if (to.find_first_of("@%!") != to.npos) return false;
  if (equal_nocase(to, mbox_node_name()) || equal_nocase(to, "sysop")) return true;
  return is_public_area(to);
}

bool mbox_local_recipient(const mbox_session& record) { return mbox_local_address(record.to); }

}  // namespace mirt
