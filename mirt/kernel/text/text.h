#pragma once

#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

/// Small helpers for text. Case means ASCII case, and a view that is returned points into the argument.
namespace mirt {

/// printf into a string, whatever its length.
[[gnu::format(printf, 1, 2)]] std::string strprintf(const char* format, ...);
[[gnu::format(printf, 1, 0)]] std::string vstrprintf(const char* format, va_list arguments);

// ASCII classes. The value is taken as an int, as a C library caller would pass it, so that EOF and the
// bytes above 127 fall in none of them.
constexpr bool is_lower(int c) { return static_cast<unsigned>(c) - 'a' < 26u; }
constexpr bool is_upper(int c) { return static_cast<unsigned>(c) - 'A' < 26u; }
/// Setting the case bit maps a capital onto its small letter and nothing else onto a letter.
constexpr bool is_letter(int c) { return is_lower(c | 0x20); }
constexpr bool is_digit(int c) { return static_cast<unsigned>(c) - '0' < 10u; }
/// Blank is the space and the tab; space adds line feed, vertical tab, form feed and carriage return.
constexpr bool is_blank(int c) { return c == '\t' || c == ' '; }
constexpr bool is_space(int c) { return is_blank(c) || static_cast<unsigned>(c) - '\n' < 4u; }
constexpr char to_upper(char c) { return is_lower(c) ? static_cast<char>(c ^ 0x20) : c; }
constexpr char to_lower(char c) { return is_upper(c) ? static_cast<char>(c ^ 0x20) : c; }

std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
bool equal_nocase(std::string_view a, std::string_view b);

/// The text after its leading blanks and tabs.
std::string_view skip_white(std::string_view text);

/// The text up to its first line feed.
std::string_view strip_newline(std::string_view text);

/// As the C library's decimal string-to-long reads it, with a 32-bit long: leading white space, a sign,
/// digits, and the nearest limit for a number out of range. 0 when there is no number.
int32_t string_to_long(std::string_view text);

/// Hexadecimal digits of either case, every 'x' skipped, up to the first other character; 16 bits.
uint16_t parse_hex_long(std::string_view text);

/// The value of a hexadecimal digit, or -1.
int hex_digit_value(char c);

/// The name at `index`, or the index as a number when the table has none there.
std::string table_name_or_number(const char* const* names, size_t count, unsigned index);

/// "Fri Dec  5 14:03:09 1997\n", in local time.
std::string format_ctime(std::time_t time);

}  // namespace mirt
