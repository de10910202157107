/*
 * Shared bodies for commands that show or change one setting. The word count decides: below 2 the
 * value is printed, otherwise the first argument is converted and stored. The yes-or-no setters
 * take their words from one table, which also supplies the list printed for a wrong word.
 */
#include "mirt/kernel/command/setters.h"

#include <utility>

#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"

namespace mirt {
namespace {

constexpr struct {
  const char* name;
  bool value;
} boolean_keywords[] = {
    {"y", true},    {"yes", true},    {"true", true},   {"on", true},       {"1", true},
    {"set", true},  {"enable", true}, {"n", false},     {"no", false},      {"false", false},
    {"off", false}, {"0", false},     {"clear", false}, {"disable", false},
};

}  // namespace

std::optional<bool> bool_keyword_value(std::string_view word) {
  for (const auto& keyword : boolean_keywords) {
    if (equal_nocase(word, keyword.name)) return keyword.value;
  }
  return std::nullopt;
}

int param_set_bool(bool& setting, const char* label, Args argv) {
  if (argv.size() < 2) {
    out_printf("%s: %s\n", label, setting ? "on" : "off");
    return 0;
  }
  const auto value = bool_keyword_value(argv[1]);
  if (!value) {
    std::string names = "Valid options:";
    for (const auto& keyword : boolean_keywords) names += strprintf(" %s", keyword.name);
    out_put_string(names + "\n");
    return 1;
  }
  setting = *value;
  return 0;
}

// Works on a bool copy and writes back only after a value was accepted, so showing the setting or
// giving a wrong word leaves the stored number alone; an accepted one becomes 0 or 1.
int param_set_bool(int16_t& setting, const char* label, Args argv) {
  bool on = setting != 0;
  const int result = param_set_bool(on, label, argv);
  if (argv.size() >= 2 && result == 0) setting = on;
  return result;
}

int param_set_long(int32_t& setting, const char* label, Args argv) {
  if (argv.size() < 2) {
    out_printf("%s: %ld\n", label, static_cast<long>(setting));
    return 0;
  }
  setting = string_to_long(argv[1]);
  return 0;
}

int param_set_unsigned(uint16_t& setting, const char* label, Args argv) {
  if (argv.size() < 2) {
    out_printf("%s: %u\n", label, setting);
    return 0;
  }
  // The cast keeps the low 16 bits: 70000 is stored as 4464.
  setting = static_cast<uint16_t>(string_to_long(argv[1]));
  return 0;
}

int param_set_short(int16_t& setting, const char* label, Args argv) {
  if (argv.size() < 2) {
    out_printf("%s: %u\n", label, static_cast<uint16_t>(setting));
    return 0;
  }
  // Goes through the unsigned type so the bits are kept: 65535 is stored as -1 and shown as 65535
  // again.
  setting = static_cast<int16_t>(static_cast<uint16_t>(string_to_long(argv[1])));
  return 0;
}

int param_set_ranged(uint16_t& setting, const char* label, Args argv, int lowest, int highest) {
  if (argv.size() < 2) {
    out_printf("%s: %u\n", label, setting);
    return 0;
  }
  const int32_t value = string_to_long(argv[1]);
  // A word such as "abc" would read as 0, which may lie within the bounds, hence the test for a
  // letter. The lower bound is checked first, so with a lowest of 0 no negative value reaches the
  // unsigned comparison.
  if (is_letter(argv[1].empty() ? 0 : argv[1][0]) || value < lowest ||
      static_cast<uint32_t>(value) > static_cast<uint32_t>(highest)) {
    out_printf("%s must be %i..%i\n", label, lowest, highest);
    return 1;
  }
  setting = static_cast<uint16_t>(value);
  return 0;
}

int param_set_motd(std::string& text, Args argv, size_t last_word, size_t limit) {
  if (argv.size() < 2 && !text.empty()) {
    out_put_string(text);
    return 0;
  }
  std::string words;
  for (size_t i = 1; i < argv.size(); ++i) {
    words += argv[i];
    // The word that passes `last_word` is still taken whole, but gets no blank after it.
    if (words.size() > last_word) break;
    words += ' ';
  }
  // The blank counts: "H" makes 2 characters and empties the text, while "Hi" makes 3 and is kept.
  // Without words an empty text stays empty.
  if (words.size() < 3) {
    words.clear();
  } else {
    words += '\n';
  }
  // The newline counts towards the limit.
  if (words.size() > limit) words.resize(limit);
  text = std::move(words);
  return 0;
}

}  // namespace mirt
