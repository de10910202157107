#include "zorv/kernel/text/text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"

namespace zorv {

std::string strprintf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text = vstrprintf(format, arguments);
  va_end(arguments);
  return text;
}

std::string vstrprintf(const char* format, va_list arguments) {
  char small[256];
  va_list first_try;
  va_copy(first_try, arguments);
  const size_t length = std::max(0, std::vsnprintf(small, sizeof small, format, first_try));
  va_end(first_try);
  if (length < sizeof small) return {small, length};

  std::string text(length, '\0');
  std::vsnprintf(text.data(), length + 1, format, arguments);
  return text;
}

std::string to_lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = to_lower(c);
  return result;
}

std::string to_upper(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = to_upper(c);
  return result;
}

bool equal_nocase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return to_lower(x) == to_lower(y); });
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return equal_nocase(text.substr(0, prefix.size()), prefix);
}

size_t find_nocase(std::string_view text, std::string_view part) {
  return to_lower(text).find(to_lower(part));
}

std::string_view strip_eol(std::string_view text) { return text.substr(0, text.find_first_of("\r\n")); }

std::string_view skip_white(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view next_word(std::string_view& text, std::string_view separators) {
  text.remove_prefix(std::min(text.find_first_not_of(separators), text.size()));
  const std::string_view word = text.substr(0, text.find_first_of(separators));
  text.remove_prefix(std::min(word.size() + 1, text.size()));
  return word;
}

std::vector<std::string> split_words(std::string_view text, std::string_view separators) {
  std::vector<std::string> words;
  for (std::string_view word; !(word = next_word(text, separators)).empty();) words.emplace_back(word);
  return words;
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

int32_t parse_decimal(std::string_view text) {
  text = trim(text);
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  uint32_t value = 0;
  for (const char c : text) {
    if (!is_digit(c)) break;
    value = value * 10 + (c - '0');
  }
  return static_cast<int32_t>(negative ? -value : value);
}

int hex_digit_value(char c) {
  if (is_digit(c)) return c - '0';
  c = to_lower(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

uint32_t parse_hex_long(std::string_view text) {
  uint32_t value = 0;
  for (const char c : text) {
    if (c == 'x') continue;
    const int digit = hex_digit_value(c);
    if (digit < 0) break;
    value = value * 16 + digit;
  }
  return value;
}

std::string format_duration(int32_t seconds) {
  const auto total = static_cast<unsigned>(std::llabs(seconds));
  return strprintf("%s%u:%02u:%02u:%02u", seconds < 0 ? "-" : "", total / 86400, total / 3600 % 24,
                   total / 60 % 60, total % 60);
}

std::string format_ctime(std::time_t time) {
  const std::tm fields = pc::local_time(time);
  char text[48];
  return {text, std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y\n", &fields)};
}

}  // namespace zorv
