// The forwarding file "forward.bbs": its blocks, the time windows of their partner lines, and the
// partner's block that a session looks up again.

#include "mirt/services/forward/forward_file.h"

#include <algorithm>

#include "mirt/kernel/files/paths.h"
#include "mirt/kernel/text/text.h"
#include "mirt/release.h"
#include "mirt/services/forward/forward.h"
#include "platform/clock.h"

namespace mirt {
namespace {

constexpr size_t file_line_size = 127;
constexpr size_t file_piece_size = 255;

bool is_word_char(char c) { return is_letter(c) || is_digit(c) || c == '_'; }

/// The lines of "forward.bbs" that count, cut to their limit: no empty ones, and in mirt no comments.
std::vector<std::string> forward_file_lines() {
  std::vector<std::string> lines;
  pc::File file = pc::open(node_path(NodePath::forward_bbs), "r");
  if (!file) return lines;
  bool line_start = true;
  while (auto piece = file.read_line(file_piece_size)) {
    // A line longer than one piece arrives in several; only the piece that begins it is kept, so
    // its tail is not taken for a line of its own.
    const bool start = line_start;
    line_start = piece->ends_with('\n');
    if (!start) continue;
    std::string line(strip_newline(*piece).substr(0, file_line_size));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Dropping empty lines here lets forward_file_read look at the first character of each line
    // without a check.
    if (line.empty() || (!release::mirt4 && line[0] == '#')) continue;
    lines.push_back(std::move(line));
  }
  return lines;
}

int current_hour() { return pc::local_time(pc::now()).tm_hour; }

bool is_window(std::string_view word) {
  return word.size() == 4 && std::all_of(word.begin(), word.end(), [](char c) { return is_digit(c); });
}

}  // namespace

std::string first_word(std::string_view text) {
  text = skip_white(text);
  // Without a blank the search gives npos, which the minimum turns into the text's length, so the
  // whole text is the word.
  return std::string(text.substr(0, std::min(text.find_first_of(" \t"), text.size())));
}

std::string leading_name(std::string_view text) {
  size_t end = 0;
  while (end < text.size() && is_word_char(text[end])) ++end;
  return std::string(text.substr(0, end));
}

std::optional<AreaLine> area_line(std::string_view line) {
  line = skip_white(line);
  if (line.empty() || line[0] == '.') return std::nullopt;
  AreaLine area{first_word(line), ""};
  area.target = first_word(line.substr(std::min(line.find_first_of(" \t"), line.size())));
  return area;
}

// A line starting with '-' separates blocks. The first line of a block names the partner and the
// next is the connect line, even if it starts with '.'. The '.' lines right after it form the
// script, stored without their dot; the rest are areas, and a '.' line among them is dropped.
std::vector<ForwardBlock> forward_file_read() {
  std::vector<ForwardBlock> blocks;
  const std::vector<std::string> lines = forward_file_lines();
  for (size_t i = 0; i < lines.size();) {
    if (lines[i][0] == '-') {
      ++i;
      continue;
    }
    ForwardBlock block;
    block.partner_line = lines[i++];
    block.name = leading_name(skip_white(block.partner_line));
    if (i < lines.size() && lines[i][0] != '-') block.connect_line = lines[i++];
    while (i < lines.size() && lines[i][0] == '.') block.script.push_back(lines[i++].substr(1));
    for (; i < lines.size() && lines[i][0] != '-'; ++i) {
      if (lines[i][0] != '.') block.areas.push_back(lines[i]);
    }
    blocks.push_back(std::move(block));
  }
  return blocks;
}

// Both ends count as whole hours: "0812" is open from 08:00 to 12:59. One matching window is
// enough, other words are skipped, and a line with no window is open at any hour.
bool forward_window_open(std::string_view partner_line, int hour) {
  std::string_view rest = skip_white(partner_line);
  // The name goes first, so a partner called "1234" is not read as a window.
  rest.remove_prefix(leading_name(rest).size());
  bool any = false;
  for (;;) {
    rest = skip_white(rest);
    if (rest.empty()) break;
    const std::string word = first_word(rest);
    rest.remove_prefix(word.size());
    if (!is_window(word)) continue;
    any = true;
    const int from = string_to_long(word.substr(0, 2));
    const int to = string_to_long(word.substr(2, 2));
    if (hour >= from && hour <= to) return true;
  }
  return !any;
}

// The caller keeps `next` between calls; it moves past closed blocks too, so each block is tried
// once per pass. The result points into `blocks`, which must outlive it unchanged.
const ForwardBlock* forward_file_scan(const std::vector<ForwardBlock>& blocks, size_t& next,
                                      mbox_session& record) {
  const int hour = current_hour();
  while (next < blocks.size()) {
    const ForwardBlock& block = blocks[next++];
    if (!forward_window_open(block.partner_line, hour)) continue;
    record.name = block.name;
    return &block;
  }
  return nullptr;
}

std::optional<ForwardBlock> forward_file_open(std::string_view partner) {
  for (ForwardBlock& block : forward_file_read()) {
    if (!equal_nocase(block.name, partner)) continue;
    // The first block with this name decides: when its window is closed, a later block of the same
    // name is not tried.
    if (!forward_window_open(block.partner_line, current_hour())) return std::nullopt;
    return std::move(block);
  }
  return std::nullopt;
}

}  // namespace mirt
