/*
 * Turns terminal input into DOS key bytes, one host byte at a time. `take` collects an escape
 * sequence or a UTF-8 character in `pending_`. A byte that does not fit turns what was collected
 * into plain keys, and `begin` starts afresh with it. As `pending_` and `after_return_` outlast a
 * call, a sequence may be split between two `decode` calls, but a lone ESC stays inside until
 * `give_up` or the next byte.
 */
#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

#include "platform/code_page.h"
#include "platform/keyboard.h"
#include "platform/keyboard_input.h"

namespace pc {
namespace {

constexpr char escape = '\033';
constexpr char control_right_bracket = '\035';
constexpr size_t longest_sequence = 16;

/// xterm's modifier parameter, less one.
enum Modifier { shift = 1, alt = 2, control = 4 };

/// The scan code of F1 to F12.
uint8_t function_key(int number, int modifiers) {
  // Alt wins over Control, and Control over Shift: Ctrl+Shift+F5 has modifiers 5, so bank 2 and
  // scan code 94 + 5 - 1 = 98.
  const int bank = modifiers & alt ? 3 : modifiers & control ? 2 : modifiers & shift ? 1 : 0;
  constexpr uint8_t f1_in_bank[] = {scan::f1, 84, 94, 104};
  constexpr uint8_t f11_in_bank[] = {133, 135, 137, 139};
  return number <= 10 ? f1_in_bank[bank] + number - 1 : f11_in_bank[bank] + number - 11;
}

struct CursorKey {
  char letter;  ///< as in ESC [ A
  int number;   ///< as in ESC [ 5 ~
  uint8_t plain;
  uint8_t with_control;
};

// Searched in order by letter or by number. The letter 0 matches nothing, since a sequence's last
// byte is at least '@'.
constexpr CursorKey cursor_keys[] = {
    {'A', -1, scan::up, 141},   {'B', -1, scan::down, 145}, {'C', -1, scan::right, 116},
    {'D', -1, scan::left, 115}, {'H', 1, scan::home, 119},  {'H', 7, scan::home, 119},
    {'F', 4, scan::end, 117},   {'F', 8, scan::end, 117},   {0, 2, scan::insert, 146},
    {0, 3, scan::del, 147},     {0, 5, scan::page_up, 132}, {0, 6, scan::page_down, 118},
};

/// F1 to F12 as in ESC [ 15 ~, then the Linux console's shifted F1 to F8.
constexpr int function_key_numbers[] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21,
                                        23, 24, 25, 26, 28, 29, 31, 32, 33, 34};

std::optional<uint8_t> numbered_function_key(int number, int modifiers) {
  const auto* found = std::ranges::find(function_key_numbers, number);
  if (found == std::end(function_key_numbers)) return {};
  // The position gives the key: 15 is at index 4, so F5; 25 is at index 12, so key 13, which is
  // shifted F1.
  const int key = static_cast<int>(found - function_key_numbers) + 1;
  return key <= 12 ? function_key(key, modifiers) : function_key(key - 12, shift);
}

int number_at(std::string_view text, int otherwise) {
  // `from_chars` stops at the first non-digit, so "15;5" gives 15, and it leaves `otherwise` alone
  // when there is no number or it overflows.
  std::from_chars(text.data(), text.data() + text.size(), otherwise);
  return otherwise;
}

/// The key of a whole sequence, which begins with ESC [ or ESC O.
std::optional<uint8_t> scan_code(std::string_view sequence) {
  const char last = sequence.back();
  // Needs at least three bytes, which `ends_escape` ensures. ESC [ 1 ; 5 A leaves "1;5"; ESC O P
  // leaves nothing.
  const std::string_view parameters = sequence.substr(2, sequence.size() - 3);
  if (parameters == "[")
    return last >= 'A' && last <= 'E' ? std::optional(function_key(last - 'A' + 1, 0)) : std::nullopt;

  const size_t semicolon = parameters.find(';');
  const int number = number_at(parameters, 0);
  // In "15;5" the 5 becomes 4, Control. The `max` keeps a parameter of 0 from becoming -1, which
  // would set every modifier.
  const int modifiers =
      semicolon == parameters.npos ? 0 : std::max(number_at(parameters.substr(semicolon + 1), 1), 1) - 1;
  if (last == 'Z') return scan::shift_tab;
  if (last >= 'P' && last <= 'S') return function_key(last - 'P' + 1, modifiers);
  for (const CursorKey& key : cursor_keys) {
    if (last == '~' ? key.number == number : key.letter == last)
      return modifiers & control ? key.with_control : key.plain;
  }
  return last == '~' ? numbered_function_key(number, modifiers) : std::nullopt;
}

// Another ESC is not printable, so it ends the begun sequence and starts its own. The length limit
// keeps endless input from being held back.
bool fits_escape(std::string_view begun, char byte) {
  if (begun.size() == 1) return byte == '[' || byte == 'O';
  return byte >= ' ' && byte <= '~' && begun.size() < longest_sequence;
}

// The '[' or 'O' after ESC is itself above '@', hence the size test. ESC [ [ must wait for one
// more letter, as `scan_code` reads F1 to F5 from it.
bool ends_escape(std::string_view sequence) {
  return sequence.size() > 2 && sequence.back() >= '@' && sequence != "\033[[";
}

/// The length of the UTF-8 character that begins with this byte; 1 for a byte that begins none.
size_t utf8_length(uint8_t first) {
  return first < 0xc2 || first > 0xf4 ? 1 : first < 0xe0 ? 2 : first < 0xf0 ? 3 : 4;
}

char32_t utf8_value(std::string_view bytes) {
  // The shift leaves the first byte's value bits: 0x1f for two bytes, 0x0f for three, 0x07 for
  // four. C3 A9 gives 3 << 6 | 0x29 = 0xE9.
  char32_t value = bytes[0] & (0x7f >> bytes.size());
  for (const char byte : bytes.substr(1)) value = value << 6 | (byte & 0x3f);
  return value;
}

void add_extended(std::string& keys, uint8_t code) { keys += {'\0', static_cast<char>(code)}; }

}  // namespace

std::string KeyDecoder::decode(std::string_view input) {
  std::string keys;
  for (const char byte : input) take(byte, keys);
  return keys;
}

std::string KeyDecoder::give_up() { return std::exchange(pending_, {}); }

void KeyDecoder::take(char byte, std::string& keys) {
  const bool in_escape = pending_.starts_with(escape);
  if (pending_.empty() || !(in_escape ? fits_escape(pending_, byte) : (byte & 0xc0) == 0x80)) {
    keys += give_up();
    begin(byte, keys);
    return;
  }
  pending_ += byte;
  if (in_escape && ends_escape(pending_)) {
    // A complete sequence that stands for no known key is dropped, so its letters are not typed
    // into the program.
    if (const auto code = scan_code(pending_)) add_extended(keys, *code);
    pending_.clear();
  } else if (!in_escape && pending_.size() == utf8_length(pending_[0])) {
    keys += static_cast<char>(from_unicode(utf8_value(pending_)));
    pending_.clear();
  }
}

void KeyDecoder::begin(char byte, std::string& keys) {
  // Updated before any branch, so that only an LF directly after a CR is swallowed, even if the
  // two come in separate reads.
  const bool follows_return = std::exchange(after_return_, byte == '\r');
  if (byte == escape || utf8_length(byte) > 1) {
    pending_ = byte;
  } else if (byte == '\0') {
    // A bare 0 would be read as the prefix of a scan code.
    add_extended(keys, scan::nul);
  } else if (byte == control_right_bracket) {
    add_extended(keys, scan::f10);
  } else if (byte == '\n' && lines_) {
    if (!follows_return) keys += '\r';
  } else if (byte == '\177') {
    keys += '\b';  // what a terminal sends for Backspace
  } else {
    keys += byte;
  }
}

}  // namespace pc
