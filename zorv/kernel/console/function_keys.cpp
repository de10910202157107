/*
 * Keeps a table from scan codes to labels and the strings that the keys type. The keyboard code
 * asks fkey_string() for a string, and fkey_command() lists, shows or replaces one. Definitions
 * are typed and shown in caret form but stored as raw characters. The rows are fixed at start, so
 * a command can change a key's text but not add a key.
 */
#include "zorv/kernel/console/function_keys.h"

#include <map>

#include "zorv/kernel/console/commands.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"

namespace zorv {
namespace {

struct FunctionKey {
  std::string label;
  std::string text;
};

/// By scan code.
std::map<int, FunctionKey> built_in_keys() {
  // Keys given a label alone type nothing until a string is assigned.
  std::map<int, FunctionKey> keys = {
      {15, {"Stab"}},           {71, {"home", "\b"}},      {72, {"up", "\033[A"}}, {73, {"pgup", "\025"}},
      {75, {"left", "\033[D"}}, {77, {"right", "\033[C"}}, {79, {"end", "\005"}},  {80, {"down", "\033[B"}},
      {81, {"pgdn", "\n"}},     {82, {"ins", "\001"}},     {83, {"del", "\177"}},  {114, {"Cprnt"}},
      {117, {"Cend"}},          {118, {"Cpgdn"}},          {119, {"Chome"}},       {132, {"Cpgup"}},
  };
  struct Bank {
    const char* prefix;
    int f1;
    int f11;
  };
  // F1 to F10 have consecutive codes, and F11 and F12 lie apart: F10 is 59 + 10 - 1 = 68, and F12
  // is 133 + 12 - 11 = 134.
  for (const Bank bank : {Bank{"F", 59, 133}, {"SF", 84, 135}, {"CF", 94, 137}, {"AF", 104, 139}}) {
    for (int n = 1; n <= 12; ++n)
      keys[n <= 10 ? bank.f1 + n - 1 : bank.f11 + n - 11].label = bank.prefix + std::to_string(n);
  }
  return keys;
}

std::map<int, FunctionKey> fkey_table = built_in_keys();

constexpr char del = '\177';

// Makes control characters visible: ESC (27) becomes "^[", as 27 + 64 is '['. The unsigned cast
// keeps bytes above 127 from counting as control characters where char is signed.
std::string to_caret_form(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    if (c == del) {
      shown += "^?";
    } else if (c == '^') {
      shown += "^^";
    } else if (static_cast<uint8_t>(c) < ' ') {
      shown += {'^', static_cast<char>(c + '@')};
    } else {
      shown += c;
    }
  }
  return shown;
}

// Turns "^[" into 27 by keeping the low five bits of '['. Case does not matter, so "^m" and "^M"
// are both 13. A caret at the very end stands for itself.
std::string from_caret_form(std::string_view shown) {
  std::string text;
  for (size_t i = 0; i < shown.size(); ++i) {
    char c = shown[i];
    if (c == '^' && i + 1 < shown.size()) {
      c = shown[++i];
      if (c != '^') c = c == '?' ? del : static_cast<char>(c & 0x1f);
    }
    text += c;
  }
  return text;
}

void list_keys() {
  std::string listing = "\n  key num definition             key num definition\n";
  int count = 0;
  for (const auto& [number, key] : fkey_table) {
    listing += strprintf("%5.5s %3d %-20.20s ", key.label.c_str(), number, to_caret_form(key.text).c_str());
    if (++count % 2 == 0) listing += '\n';
  }
  out_put_string(listing + "\nusage: fkey <key number> [<value> | \"string\"]\n");
}

}  // namespace

// An unknown code and a key without a string look alike to the caller, which then falls back on
// the key's built-in meaning, such as F1 choosing a session.
std::string fkey_string(int scan) {
  const auto row = fkey_table.find(scan);
  return row == fkey_table.end() ? "" : row->second.text;
}

int fkey_command(Args argv) {
  if (argv.size() < 2) {
    list_keys();
    return 0;
  }
  const int number = parse_decimal(argv[1]);
  const auto row = fkey_table.find(number);
  if (row == fkey_table.end()) {
    out_put_string(number < 1 || number > 255 ? "fkey number out of range.\n" : "fkey number not found\n");
    return 1;
  }
  std::string& text = row->second.text;
  if (argv.size() > 2) {
    text = from_caret_form(argv[2]);
  } else if (text.empty()) {
    out_printf("fkey %d has no assigned value.\n", number);
  } else {
    out_printf("fkey = %s\n", to_caret_form(text).c_str());
  }
  return 0;
}

}  // namespace zorv
