#pragma once

#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

/// Small helpers for text. Case means ASCII case, and a view that is returned points into the argument.
namespace zorv {

[[gnu::format(printf, 1, 2)]] std::string strprintf(const char* format, ...);
[[gnu::format(printf, 1, 0)]] std::string vstrprintf(const char* format, va_list arguments);

constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_upper(int c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_lower(int c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_letter(int c) { return is_upper(c) || is_lower(c); }
constexpr bool is_blank(int c) { return c == ' ' || c == '\t'; }
constexpr bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr char to_lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char to_upper(char c) { return is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

bool equal_nocase(std::string_view a, std::string_view b);
bool starts_with_nocase(std::string_view text, std::string_view prefix);
size_t find_nocase(std::string_view text, std::string_view part);

/// The text up to its first CR or LF.
std::string_view strip_eol(std::string_view text);

/// The text after its leading blanks and tabs; and with no white space at either end.
std::string_view skip_white(std::string_view text);
std::string_view trim(std::string_view text);

/// Takes the next word off the front of the text, and the one separator after it. Empty at the end.
std::string_view next_word(std::string_view& text, std::string_view separators = " \t\r\n");
std::vector<std::string> split_words(std::string_view text, std::string_view separators = " \t\r\n");

/// Whether the text is one or more digits and nothing else.
bool all_digits(std::string_view text);

/// The decimal number, perhaps signed, at the start of the text; 0 when there is none. It wraps at
/// 32 bits, so a cast to uint32_t reads unsigned numbers too.
int32_t parse_decimal(std::string_view text);

/// The hexadecimal number at the start of the text, with any "x" skipped.
uint32_t parse_hex_long(std::string_view text);

/// The value of a hexadecimal digit, or -1.
int hex_digit_value(char c);

/// days:hh:mm:ss
std::string format_duration(int32_t seconds);

/// "Fri Dec  5 14:03:09 1997\n", in local time.
std::string format_ctime(std::time_t time);

}  // namespace zorv
