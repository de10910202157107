// The group patterns of news: '*' for any run of characters, and lists of them joined by ','.

#include "mirt/services/news/news.h"

namespace mirt {

bool news_pattern_match(std::string_view pattern, std::string_view name) {
  // Greedy with backtracking to the last star: linear enough for the lengths of group names.
  size_t p = 0;
  size_t n = 0;
  size_t star = std::string_view::npos;
  size_t resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool news_lists_match(bool initial, std::string_view patterns, std::string_view names) {
  bool result = initial;
  const auto each = [](std::string_view list, auto&& use) {
    for (;;) {
      const size_t comma = list.find(',');
      use(list.substr(0, comma));
      if (comma == list.npos) return;
      list.remove_prefix(comma + 1);
    }
  };
  each(names, [&](std::string_view name) {
    each(patterns, [&](std::string_view pattern) {
      if (pattern.starts_with('!')) {
        if (news_pattern_match(pattern.substr(1), name)) result = false;
      } else if (news_pattern_match(pattern, name)) {
        result = true;
      }
    });
  });
  return result;
}

}  // namespace mirt
