#include "mirt/kernel/text/wildcard.h"

#include <set>
#include <utility>
#include <vector>

namespace mirt {
namespace {

/// Whether the character is one of a bracketed set, given without its brackets.
bool set_holds(std::string_view set, unsigned char c) {
  bool inside = false;
  const bool inverted = !set.empty() && set[0] == '^';
  if (inverted) set = set.substr(1);
  for (size_t at = 0; at < set.size() && !inside; ++at) {
    const auto here = static_cast<unsigned char>(set[at]);
    const bool joins = here == '-' && at > 0 && at + 1 < set.size();
    if (!joins) {
      inside = here == c;
    } else {
      inside = static_cast<unsigned char>(set[at - 1]) <= c && c <= static_cast<unsigned char>(set[at + 1]);
    }
  }
  return inside != inverted;
}

/// One match of one pattern against one text, by positions in both.
class Wildcard {
 public:
  Wildcard(std::string_view text, std::string_view pattern) : text_(text), pattern_(pattern) {}

  /// What each "*" took, in the pattern's order.
  std::vector<std::string> taken;

  bool matches_from(size_t t, size_t p) {
    while (p < pattern_.size()) {
      if (pattern_[p] == '*') return star_from(t, p + 1);
      if (t == text_.size() || !one_character(text_[t], p)) return false;
      ++t;
    }
    return t == text_.size() || text_[t] == '/';
  }

  /// The first position from `t` on at which the pattern from `p` matches, or -1.
  int first_match(size_t t, size_t p) {
    if (hopeless_.contains({t, p})) return -1;
    const size_t last = text_.size() > t ? text_.size() : t + 1;
    for (size_t start = t; start < last; ++start) {
      const size_t kept = taken.size();
      if (matches_from(start, p)) return static_cast<int>(start - t);
      taken.resize(kept);
    }
    // A long address against a pattern with several stars would otherwise try the same places again
    // and again, for hours.
    hopeless_.emplace(t, p);
    return -1;
  }

 private:
  /// Tests the character against the element at `p`, which is not a star, and moves `p` past it.
  bool one_character(char c, size_t& p) {
    const char element = pattern_[p++];
    switch (element) {
      case '?': return true;
      case '[': {
        const size_t close = pattern_.find(']', p);
        if (close == std::string_view::npos) return false;
        const std::string_view set = pattern_.substr(p, close - p);
        p = close + 1;
        return set_holds(set, static_cast<unsigned char>(c));
      }
      case '\\':
        if (p == pattern_.size()) return false;
        return pattern_[p++] == c;
      default: return element == c;
    }
  }

  bool star_from(size_t t, size_t rest) {
    const size_t mine = taken.size();
    if (rest == pattern_.size()) {
      taken.emplace_back(text_.substr(t));
      return true;
    }
    const int skipped = first_match(t, rest);
    if (skipped < 0) return false;
    taken.emplace(taken.begin() + static_cast<std::ptrdiff_t>(mine),
                  text_.substr(t, static_cast<size_t>(skipped)));
    return true;
  }

  std::string_view text_;
  std::string_view pattern_;
  std::set<std::pair<size_t, size_t>> hopeless_;
};

void hand_out(const std::vector<std::string>& taken, std::span<std::string> captures) {
  for (size_t slot = 0; slot < captures.size() && slot < taken.size(); ++slot) captures[slot] = taken[slot];
}

}  // namespace

bool wildcard_match(std::string_view text, std::string_view pattern, std::span<std::string> captures) {
  Wildcard wildcard(text, pattern);
  const bool matched = wildcard.matches_from(0, 0);
  if (matched) hand_out(wildcard.taken, captures);
  return matched;
}

int wildcard_search(std::string_view text, std::string_view pattern, std::span<std::string> captures) {
  Wildcard wildcard(text, pattern);
  const int at = wildcard.first_match(0, 0);
  if (at >= 0) hand_out(wildcard.taken, captures);
  return at;
}

}  // namespace mirt
