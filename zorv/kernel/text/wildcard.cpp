#include "zorv/kernel/text/wildcard.h"

#include <algorithm>
#include <optional>
#include <set>

#include "zorv/kernel/text/text.h"

namespace zorv {
namespace {

bool in_set(std::string_view set, unsigned char c) {
  const bool negated = set.starts_with('^') || set.starts_with('!');
  if (negated) set.remove_prefix(1);
  const auto member = [&](size_t i) { return static_cast<unsigned char>(set[i]); };
  for (size_t i = 0; i < set.size(); ++i) {
    const bool is_range = set[i] == '-' && i > 0 && i + 1 < set.size();
    if (is_range ? c >= member(i - 1) && c <= member(i + 1) : c == member(i)) return !negated;
  }
  return negated;
}

/// Takes one element, which is not a run, off the pattern and tests the character against it.
bool take_element(std::string_view& pattern, char c) {
  const char element = pattern.front();
  pattern.remove_prefix(1);
  if (element == '?') return true;
  if (element == '[') {
    const size_t end = pattern.find(']');
    if (end == pattern.npos) return false;
    const std::string_view set = pattern.substr(0, end);
    pattern.remove_prefix(end + 1);
    return in_set(set, static_cast<unsigned char>(c));
  }
  if (element != '\\') return to_lower(element) == to_lower(c);
  if (pattern.empty()) return false;
  const char literal = pattern.front();
  pattern.remove_prefix(1);
  return to_lower(literal) == to_lower(c);
}

struct Matcher {
  std::vector<std::string> captures;  ///< last first

  /// The lengths of text and pattern left where a run has failed. Without them a long address could
  /// keep a pattern with several runs busy for hours.
  std::set<std::pair<size_t, size_t>> dead_ends;

  bool match(std::string_view text, std::string_view pattern) {
    for (; !pattern.empty(); text.remove_prefix(1)) {
      if (pattern.front() == '*' || pattern.front() == '+') return match_run(text, pattern);
      if (text.empty() || !take_element(pattern, text.front())) return false;
    }
    return text.empty() || text.front() == '/';
  }

  bool match_run(std::string_view text, std::string_view pattern) {
    if (dead_ends.contains({text.size(), pattern.size()})) return false;
    const size_t longest = pattern.front() == '+' ? std::min(text.find('.'), text.size()) : text.size();
    const auto length = run_length(text, longest, pattern.substr(1));
    if (length) {
      captures.emplace_back(text.substr(0, *length));
    } else {
      dead_ends.insert({text.size(), pattern.size()});
    }
    return length.has_value();
  }

  std::optional<size_t> run_length(std::string_view text, size_t longest, std::string_view rest) {
    if (rest.empty()) return longest == text.size() ? std::optional(longest) : std::nullopt;
    for (size_t length = 0; length <= longest && length < text.size(); ++length) {
      if (match(text.substr(length), rest)) return length;
    }
    return std::nullopt;
  }
};

}  // namespace

bool wildcard_match(std::string_view text, std::string_view pattern, std::vector<std::string>* captures) {
  Matcher matcher;
  if (!matcher.match(text, pattern)) return false;
  if (captures) captures->assign(matcher.captures.rbegin(), matcher.captures.rend());
  return true;
}

}  // namespace zorv
