/*
 * Cuts a command line into words, undoing quotes and backslash escapes, and holds the helpers that
 * match names, print complaints and launch handlers. The report functions return -1 so that a
 * caller can pass their result straight on, whereas start_process() returns 0 or 1.
 */
#include "zorv/kernel/command/command.h"

#include "zorv/kernel/core/process.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"

namespace zorv {
namespace {

// Whatever follows the twentieth word is dropped without a message.
constexpr size_t max_words = 20;

// The text must not be empty.
char take_char(std::string_view& text) {
  const char c = text.front();
  text.remove_prefix(1);
  return c;
}

/// As many digits as follow give one byte.
char take_number(std::string_view& text, int base) {
  unsigned value = 0;
  while (!text.empty()) {
    const int digit = hex_digit_value(text.front());
    // Stops before the first character that is no digit in this base, so octal "18" gives 1 and
    // leaves the "8".
    if (digit < 0 || digit >= base) break;
    value = value * base + digit;
    text.remove_prefix(1);
  }
  // Keeps the low byte only: octal 101 is 'A', and 777, which is 511, becomes 255.
  return static_cast<char>(value);
}

/// The text begins just after the backslash.
char take_escape(std::string_view& text) {
  if (text.front() >= '0' && text.front() <= '7') return take_number(text, 8);
  switch (const char c = take_char(text)) {
    case 'a': return '\a';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'v': return '\v';
    case 'x': return take_number(text, 16);
    // Covers the quote and the backslash, which stand for themselves once escaped.
    default: return c;
  }
}

/// The text begins just after the opening quote.
std::optional<std::string> take_quoted_word(std::string_view& text) {
  std::string word;
  while (!text.empty()) {
    const char c = take_char(text);
    if (c == '"') break;
    // A backslash with nothing after it makes the whole line invalid, and take_escape() relies on
    // there being a character. A missing closing quote is accepted: the word then runs to the end
    // of the line.
    if (c == '\\' && text.empty()) return std::nullopt;
    word += c == '\\' ? take_escape(text) : c;
  }
  // A word is used both whole and as a C string, which must not differ.
  return word.substr(0, word.find('\0'));
}

}  // namespace

std::optional<std::vector<std::string>> split_command_line(std::string_view line) {
  line = skip_white(strip_eol(line.substr(0, line.find('\0'))));
  std::vector<std::string> words;
  // A comment gives no words at all, whereas a blank line gives one empty word, which selects the
  // command named "".
  if (line.starts_with('#')) return words;
  if (line.empty()) words.emplace_back();

  for (; !line.empty() && words.size() < max_words; line = skip_white(line)) {
    if (!line.starts_with('"')) {
      words.emplace_back(next_word(line, " \t"));
      continue;
    }
    line.remove_prefix(1);
    const auto word = take_quoted_word(line);
    if (!word) return std::nullopt;
    words.push_back(*word);
  }
  return words;
}

void print_name_columns(const std::vector<const char*>& names) {
  constexpr size_t per_line = 5;
  for (size_t first = 0; first < names.size(); first += per_line) {
    std::string line;
    for (size_t i = first; i < first + per_line; ++i)
      line += strprintf("%-15.15s", i < names.size() ? names[i] : "");
    out_put_string(line + "\n");
  }
}

namespace command_detail {

// The word may be any beginning of the name, in either case: "TEL" selects telnet. An empty word
// fits every name.
bool word_selects(std::string_view word, const char* name) { return starts_with_nocase(name, word); }

int report_unknown(const char* text) {
  if (text) out_printf("%s\n", text);
  return -1;
}

int report_usage(const char* usage) {
  if (usage) out_printf("Usage: %s\n", usage);
  return -1;
}

int report_no_subcommand(Args argv) {
  if (argv.empty()) {
    out_put_string("SUBCMD - Don't know what to do?\n");
  } else {
    out_printf("\"%s\" - takes at least one argument\n", argv[0].c_str());
  }
  return -1;
}

int report_subcommands(const std::vector<const char*>& names) {
  out_put_string("valid subcommands:\n");
  print_name_columns(names);
  return -1;
}

int start_process(const char* name, int stack_words, Args argv, std::function<void(Args)> handler) {
  // The words are copied, because argv only refers to the caller's, which may be gone before the
  // process runs.
  auto body = [words = std::vector(argv.begin(), argv.end()), run = std::move(handler)] { run(words); };
  return proc_create(name, stack_words, std::move(body)) ? 0 : 1;
}

}  // namespace command_detail
}  // namespace zorv
