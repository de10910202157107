// The list of new articles that NEWNEWS asks for, from the history.

#include <algorithm>

#include "mirt/kernel/core/process.h"
#include "mirt/kernel/files/file_open.h"
#include "mirt/kernel/files/paths.h"
#include "mirt/kernel/text/text.h"
#include "mirt/release.h"
#include "mirt/services/news/news.h"

namespace mirt {

namespace {

/// Under the restriction a pattern may not begin with stars unless a letter or digit follows them.
bool patterns_allowed(std::string_view patterns) {
  for (std::string_view rest = patterns;;) {
    const size_t comma = rest.find(',');
    const std::string_view pattern = rest.substr(0, comma);
    if (pattern.starts_with('*')) {
      const size_t after = pattern.find_first_not_of('*');
      if (after == pattern.npos || !(is_letter(pattern[after]) || is_digit(pattern[after]))) return false;
    }
    if (comma == rest.npos) return true;
    rest.remove_prefix(comma + 1);
  }
}

/// The groups of a history line's entries "group/number", joined by ','.
std::string history_groups(std::string_view entries) {
  std::string groups;
  for (;;) {
    entries = skip_white(entries);
    if (entries.empty()) return groups;
    const std::string_view entry = entries.substr(0, entries.find(' '));
    if (!groups.empty()) groups += ',';
    groups += entry.substr(0, entry.find('/'));
    entries.remove_prefix(entry.size());
  }
}

/// Writes the ids of the history's lines newer than `since` whose groups the patterns take: whether
/// there were any.
bool list_history(pc::File& history, std::string_view patterns, std::time_t since, pc::File& output) {
  bool any = false;
  const bool every_group = release::mirt4 && patterns == "*";
  while (const auto line = history.read_line()) {
    const std::string_view text = strip_eol(*line);
    const size_t blank = text.find(' ');
    // A line that cannot be read is passed over: what was stored after it still reaches the peers.
    const std::time_t stamp = blank == text.npos ? 0 : parse_stamp_time(text.substr(blank + 1));
    if (stamp != 0 && (release::mirt4 ? stamp > since : stamp >= since)) {
      const std::string groups = history_groups(text.substr(std::min(blank + 15, text.size())));
      if (every_group || news_lists_match(false, patterns, groups)) {
        output.printf("%.*s\n", static_cast<int>(blank), text.data());
        any = true;
      }
    }
    proc_yield();
  }
  return any;
}

}  // namespace

int spool_list_new_items(std::string_view arguments, nntp_session&, pc::File& output, bool enforce) {
  arguments = strip_eol(arguments);
  const size_t first_blank = arguments.find(' ');
  if (first_blank == arguments.npos || arguments.find(' ', first_blank + 1) == arguments.npos) return -1;
  const std::string_view date = arguments.substr(first_blank + 1);
  if (date.size() < 13) return -1;
  const std::string patterns(arguments.substr(0, first_blank));
  const bool restricted = !release::mirt4 && enforce;
  if (restricted && nntp_settings.restriction && !patterns_allowed(patterns)) return -2;
  const std::time_t since = parse_stamp_time(date);
  if (since <= 0) return -1;
  if (restricted && since < spool_oldest_fresh()) return -3;

  pc::File history = open_file_logged(node_path(NodePath::news_history), "r", 0, true);
  if (!history) return -1;
  const bool any = list_history(history, patterns, since, output);
  if (!output.flush()) return -1;
  output.seek(0);
  return any ? 1 : 0;
}

}  // namespace mirt
