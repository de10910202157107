/*
 * Takes a message's header apart one line at a time: a line is matched to a type, and its value or
 * address is cut out as a view. Nothing is remembered between calls, so the caller hands in the
 * type of the line before, which a continuation line then inherits.
 */
#include "zorv/services/store/header.h"

#include <algorithm>
#include <iterator>

#include "zorv/kernel/text/text.h"

namespace zorv {
namespace {

bool is_name_char(char c) { return c > ' ' && c != '\x7f' && c != ':'; }

/// Past blanks, commas and comments, which nest.
std::string_view skip_to_address(std::string_view text) {
  // An unclosed "(" swallows the rest, and the result is empty.
  for (int depth = 0; !text.empty(); text.remove_prefix(1)) {
    if (text[0] == '(')
      ++depth;
    else if (depth > 0)
      depth -= text[0] == ')';
    else if (!is_space(text[0]) && text[0] != ',')
      break;
  }
  return text;
}

}  // namespace

HeaderType header_type(std::string_view line, HeaderType previous) {
  if (!line.empty() && is_blank(line[0])) return previous;
  const auto name_end = std::find_if_not(line.begin(), line.end(), is_name_char);
  if (name_end == line.begin() || name_end == line.end() || *name_end != ':') return HeaderType::none;
  // Names are compared without their trailing blank, so "Subject:x" matches too. The position
  // found becomes the enum value, so table and enum must keep the same order.
  const auto known = std::find_if(std::begin(header_names), std::end(header_names),
                                  [&](const char* name) { return starts_with_nocase(line, trim(name)); });
  return static_cast<HeaderType>(known - std::begin(header_names));  // `other` follows the last name
}

std::string_view header_value(std::string_view line) {
  line = strip_eol(line);
  // Without a colon, npos + 1 wraps to 0 and nothing is removed.
  if (!line.empty() && !is_blank(line[0])) line.remove_prefix(line.find(':') + 1);
  return skip_white(line);
}

std::optional<std::string_view> bracketed_address(std::string_view text) {
  const size_t open = text.find('<');
  // Without a "<", `open` is npos and this search fails too, so one test covers both.
  const size_t close = text.find('>', open);
  if (close == text.npos) return std::nullopt;
  return skip_white(text.substr(open + 1, close - open - 1));
}

std::string_view extract_address(std::string_view text, bool value_only) {
  if (const auto bracketed = bracketed_address(text)) return *bracketed;
  if (!value_only) {
    const size_t colon = text.find(':');
    if (colon == text.npos) return {};
    text.remove_prefix(colon + 1);
  }
  text = skip_to_address(text);
  return text.substr(0, text.find_first_of(" \t\r\n,("));
}

}  // namespace zorv
