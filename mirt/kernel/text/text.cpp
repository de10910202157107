#include "mirt/kernel/text/text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/clock.h"

namespace mirt {

std::string vstrprintf(const char* format, va_list arguments) {
  // Most lines fit here, and need one pass.
  std::array<char, 256> line;
  va_list second_pass;
  va_copy(second_pass, arguments);
  const int needed = std::vsnprintf(line.data(), line.size(), format, arguments);
  std::string text;
  if (needed >= 0 && static_cast<size_t>(needed) < line.size()) {
    text.assign(line.data(), static_cast<size_t>(needed));
  } else if (needed >= 0) {
    text.resize(static_cast<size_t>(needed));
    std::vsnprintf(text.data(), text.size() + 1, format, second_pass);
  }
  va_end(second_pass);
  return text;
}

std::string strprintf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text = vstrprintf(format, arguments);
  va_end(arguments);
  return text;
}

std::string to_lower(std::string_view text) {
  std::string lowered(text.size(), '\0');
  std::transform(text.begin(), text.end(), lowered.begin(), [](char c) { return to_lower(c); });
  return lowered;
}

std::string to_upper(std::string_view text) {
  std::string raised(text.size(), '\0');
  std::transform(text.begin(), text.end(), raised.begin(), [](char c) { return to_upper(c); });
  return raised;
}

bool equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t at = 0; at < a.size(); ++at) {
    if (to_lower(a[at]) != to_lower(b[at])) return false;
  }
  return true;
}

std::string_view skip_white(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view strip_newline(std::string_view text) { return text.substr(0, text.find('\n')); }

int32_t string_to_long(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  int64_t value = 0;
  constexpr int64_t beyond = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (const char c : text) {
    if (!is_digit(c)) break;
    value = std::min(value * 10 + (c - '0'), beyond);
  }
  if (negative) return static_cast<int32_t>(-value);
  return static_cast<int32_t>(std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
}

int hex_digit_value(char c) {
  constexpr std::string_view digits = "0123456789abcdef";
  const size_t value = digits.find(to_lower(c));
  return value == std::string_view::npos ? -1 : static_cast<int>(value);
}

uint16_t parse_hex_long(std::string_view text) {
  // Each digit shifts the ones before it up a place; only the last four stay in 16 bits.
  uint16_t value = 0;
  for (const char c : text) {
    if (c == 'x') continue;
    const int digit = hex_digit_value(c);
    if (digit < 0) break;
    value = static_cast<uint16_t>(value << 4 | digit);
  }
  return value;
}

std::string table_name_or_number(const char* const* names, size_t count, unsigned index) {
  if (index < count && names[index]) return names[index];
  return strprintf("%u", index);
}

std::string format_ctime(std::time_t time) {
  const std::tm fields = pc::local_time(time);
  char text[48];
  return {text, std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y\n", &fields)};
}

}  // namespace mirt
