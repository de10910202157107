/*
 * Turns the forwarding control file into Partner records, reading it anew on every call, so that
 * an edit counts from the next read on. A block is taken as a system line, a connect line, and
 * then script lines and areas up to a line that starts with '-'. The hours are weighed against the
 * local clock while the file is read, so a Partner's open flag ages from then on.
 * forward_file_scan works on the same list and picks the first open block.
 */
#include "zorv/services/forward/control_file.h"

#include <algorithm>

#include "platform/clock.h"
#include "zorv/kernel/core/process.h"
#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/files/paths.h"
#include "zorv/kernel/text/text.h"

namespace zorv {
namespace {

constexpr size_t longest_line = 127;

std::optional<std::string> next_line(pc::File& file) {
  proc_yield();
  const auto line = file.read_line();
  if (!line) return std::nullopt;
  return std::string(strip_eol(*line).substr(0, longest_line));
}

// For the places where a block's layout is loose. Inside the script and the areas next_line is
// used instead, because there a blank line or a '#' line has its own effect.
std::optional<std::string> next_significant_line(pc::File& file) {
  auto line = next_line(file);
  while (line && (trim(*line).empty() || line->starts_with('#'))) line = next_line(file);
  return line;
}

bool ends_block(std::string_view line) { return line.starts_with('-'); }
// An empty line gives npos, not 0, and so is no script line. '#' counts as one, which keeps a
// comment between areas from being taken for an area name.
bool is_script_line(std::string_view line) { return line.find_first_of(".+*@&!#") == 0; }

// Any character but a letter, a digit or an inner '_' separates words: "bravo-2 0820" gives
// "bravo", "2" and "0820".
std::vector<std::string> system_line_words(std::string_view line) {
  std::vector<std::string> words;
  bool in_word = false;
  for (const char c : line) {
    const bool belongs = is_letter(c) || is_digit(c) || (c == '_' && in_word);
    if (belongs && !in_word) words.emplace_back();
    if (belongs) words.back() += c;
    in_word = belongs;
  }
  return words;
}

/// A window is HHhh, its first and last hour. It does not wrap past midnight.
void parse_system_line(std::string_view line, Partner& partner) {
  const std::vector<std::string> words = system_line_words(line);
  // The name stays empty. The caller still reads the rest of the block, and then drops it.
  if (words.empty()) return;
  partner.name = words.front();

  const int hour = pc::local_time(pc::now()).tm_hour;
  bool has_windows = false;
  bool in_window = false;
  for (const std::string& word : std::span(words).subspan(1)) {
    if (to_upper(word.front()) == 'P') partner.polled = true;
    if (word.size() != 4 || !all_digits(word)) continue;
    const int window = parse_decimal(word);
    has_windows = true;
    // Both hours count in full: 0820 is open from 08:00 to 20:59. For a night, 2206 would match no
    // hour, so it takes the two windows 2223 and 0006.
    in_window |= hour >= window / 100 && hour <= window % 100;
  }
  partner.open = in_window || !has_windows;
}

void read_block(pc::File& file, Partner& partner) {
  const auto connect_line = next_significant_line(file);
  if (!connect_line || ends_block(*connect_line)) return;
  partner.connect_line = *connect_line;

  while (const auto line = next_line(file)) {
    if (is_script_line(*line)) {
      // Once an area or a blank line has ended the script, later script lines are ignored.
      if (!partner.script_ends) partner.script.push_back(*line);
      continue;
    }
    // Stays false when the file ends inside the script, and run_script then reports failure.
    partner.script_ends = true;
    if (ends_block(*line)) return;
    std::vector<std::string> words = split_words(*line);
    if (!words.empty()) partner.areas.push_back({words[0], words.size() > 1 ? words[1] : ""});
  }
}

}  // namespace

std::vector<Partner> read_forward_file() {
  std::vector<Partner> partners;
  pc::File file = fopen_guarded(paths.Forwardfile, "r");
  if (!file) return partners;
  while (const auto line = next_significant_line(file)) {
    if (ends_block(*line)) continue;
    Partner partner;
    parse_system_line(*line, partner);
    read_block(file, partner);
    if (!partner.name.empty()) partners.push_back(std::move(partner));
  }
  return partners;
}

std::optional<Partner> forward_file_scan(std::string_view name) {
  for (Partner& partner : read_forward_file()) {
    if (partner.open && equal_nocase(partner.name, name)) return std::move(partner);
  }
  return std::nullopt;
}

}  // namespace zorv
