#include "mirt/kernel/text/wildcard.h"

#include <set>
#include <utility>
#include <vector>

namespace mirt {
namespace {

bool in_set(std::string_view set, unsigned char c) {
  const bool negated = set.starts_with('^');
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
  if (element != '\\') return element == c;
  if (pattern.empty()) return false;
  const char literal = pattern.front();
  pattern.remove_prefix(1);
  return literal == c;
}

struct Matcher {
  std::vector<std::string> captures;  ///< last first

  /// The lengths of text and pattern left where a run has failed. Without them a long address could
  /// keep a pattern with several runs busy for hours.
  std::set<std::pair<size_t, size_t>> dead_ends;

  bool match(std::string_view text, std::string_view pattern) {
    for (; !pattern.empty(); text.remove_prefix(1)) {
      if (pattern.front() == '*') return match_run(text, pattern.substr(1));
      if (text.empty() || !take_element(pattern, text.front())) return false;
    }
    return text.empty() || text.front() == '/';
  }

  bool match_run(std::string_view text, std::string_view rest) {
    if (rest.empty()) {
      captures.emplace_back(text);
      return true;
    }
    const int at = search(text, rest);
    if (at < 0) return false;
    captures.emplace_back(text.substr(0, static_cast<size_t>(at)));
    return true;
  }

  int search(std::string_view text, std::string_view pattern) {
    if (dead_ends.contains({text.size(), pattern.size()})) return -1;
    const size_t tries = text.empty() ? 1 : text.size();
    for (size_t at = 0; at < tries; ++at) {
      const size_t kept = captures.size();
      if (match(text.substr(at), pattern)) return static_cast<int>(at);
      captures.resize(kept);
    }
    dead_ends.insert({text.size(), pattern.size()});
    return -1;
  }
};

void store(const std::vector<std::string>& last_first, std::span<std::string> captures) {
  for (size_t i = 0; i < last_first.size() && i < captures.size(); ++i) {
    captures[i] = last_first[last_first.size() - 1 - i];
  }
}

}  // namespace

bool wildcard_match(std::string_view text, std::string_view pattern, std::span<std::string> captures) {
  Matcher matcher;
  if (!matcher.match(text, pattern)) return false;
  store(matcher.captures, captures);
  return true;
}

int wildcard_search(std::string_view text, std::string_view pattern, std::span<std::string> captures) {
  Matcher matcher;
  const int at = matcher.search(text, pattern);
  if (at >= 0) store(matcher.captures, captures);
  return at;
}

}  // namespace mirt
