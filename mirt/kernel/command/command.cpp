#include "mirt/kernel/command/command.h"

#include "mirt/kernel/core/process.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"

namespace mirt {
namespace {

constexpr size_t max_words = 20;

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
    if (digit < 0 || digit >= base) break;
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    text.remove_prefix(1);
  }
  return static_cast<char>(value);
}

/// The text begins just after the backslash, and is not empty.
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
    default: return c;
  }
}

/// The text begins just after the opening quote, and the word runs to the closing one or to the end of
/// the line.
std::optional<std::string> unquote_argument(std::string_view& text) {
  std::string word;
  while (!text.empty()) {
    const char c = take_char(text);
    if (c == '"') break;
    if (c == '\\' && text.empty()) return std::nullopt;
    word += c == '\\' ? take_escape(text) : c;
  }
  // A word is used both whole and as a C string, which must not differ.
  return word.substr(0, word.find('\0'));
}

/// A word ends at a blank; only when no blank follows on the line does a tab end it.
std::string take_plain_word(std::string_view& text) {
  size_t end = text.find(' ');
  if (end == text.npos) end = text.find('\t');
  const std::string word(text.substr(0, end));
  text.remove_prefix(end == text.npos ? text.size() : end + 1);
  return word;
}

}  // namespace

std::optional<std::vector<std::string>> split_command_line(std::string_view line) {
  line = strip_newline(line.substr(0, line.find('\0')));
  std::vector<std::string> words;
  for (line = skip_white(line); !line.empty() && words.size() < max_words; line = skip_white(line)) {
    if (!line.starts_with('"')) {
      words.push_back(take_plain_word(line));
      continue;
    }
    line.remove_prefix(1);
    auto word = unquote_argument(line);
    if (!word) return std::nullopt;
    words.push_back(std::move(*word));
  }
  if (words.empty()) words.emplace_back();
  if (words.front().starts_with('#')) words.clear();
  return words;
}

void print_name_columns(const std::vector<const char*>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) text += strprintf("%-15.15s%s", names[i], i % 5 == 4 ? "\n" : "");
  if (names.size() % 5 != 0) text += '\n';
  out_put_string(text);
}

namespace command_detail {

bool word_selects(std::string_view word, const char* name) {
  return std::string_view(name).starts_with(word);
}

int report_unknown(const char* text) {
  if (text) out_printf("%s\n", text);
  return -1;
}

int report_usage(const char* usage) {
  out_printf("Usage: %s\n", usage ? usage : "");
  return -1;
}

int report_no_arguments() {
  out_put_string("SUBCMD - Don't know what to do\n");
  return -1;
}

int report_subcommands(const std::vector<const char*>& names) {
  out_put_string("available subcommands:\n");
  print_name_columns(names);
  return -1;
}

int start_process(const char* name, int stack_words, Args argv, std::function<void(Args)> handler) {
  auto body = [words = std::vector(argv.begin(), argv.end()), run = std::move(handler)] { run(words); };
  return proc_create(name, stack_words, std::move(body)) ? 0 : -1;
}

}  // namespace command_detail
}  // namespace mirt
