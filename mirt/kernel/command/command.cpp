#include "mirt/kernel/command/command.h"

#include <algorithm>
#include <utility>

#include "mirt/kernel/core/process.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"

namespace mirt {
namespace {

/// The most words that a line is split into; the rest of the line is ignored.
constexpr size_t max_words = 20;

/// The escapes that stand for a control character.
constexpr std::pair<char, char> control_escapes[] = {
    {'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'}, {'r', '\r'}, {'t', '\t'}, {'v', '\v'},
};

/// The byte that the digits at the front of the text spell in the base, however many follow; the text
/// moves past them.
char byte_of_digits(std::string_view& text, int base) {
  unsigned byte = 0;
  size_t used = 0;
  for (; used < text.size(); ++used) {
    const int digit = hex_digit_value(text[used]);
    if (digit < 0 || digit >= base) break;
    byte = byte * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
  }
  text.remove_prefix(used);
  return static_cast<char>(byte);
}

/// What the escape at the front of the text, just after its backslash, stands for.
char resolve_escape(std::string_view& text) {
  const char letter = text.front();
  if (letter >= '0' && letter <= '7') return byte_of_digits(text, 8);
  text.remove_prefix(1);
  if (letter == 'x') return byte_of_digits(text, 16);
  for (const auto& [name, control] : control_escapes) {
    if (name == letter) return control;
  }
  // Quotes, question marks, backslashes and anything else stand for themselves.
  return letter;
}

/// The word that begins after an opening quote and runs to the closing one, or to the end of the line;
/// the text moves past it. A backslash with nothing after it spoils the line.
std::optional<std::string> unquote_argument(std::string_view& text) {
  std::string word;
  while (!text.empty() && text.front() != '"') {
    const char c = text.front();
    text.remove_prefix(1);
    if (c != '\\') {
      word.push_back(c);
    } else if (text.empty()) {
      return std::nullopt;
    } else {
      word.push_back(resolve_escape(text));
    }
  }
  if (!text.empty()) text.remove_prefix(1);
  // The word is used both whole and as a C string, and the two must agree.
  if (const size_t nul = word.find('\0'); nul != std::string::npos) word.resize(nul);
  return word;
}

/// The word runs to the next blank, or, when the line has no blank left, to the next tab; the text
/// moves past it and the character that ended it.
std::string plain_argument(std::string_view& text) {
  size_t end = text.find(' ');
  if (end == std::string_view::npos) end = text.find('\t');
  if (end == std::string_view::npos) end = text.size();
  std::string word(text.substr(0, end));
  text.remove_prefix(std::min(end + 1, text.size()));
  return word;
}

}  // namespace

std::optional<std::vector<std::string>> split_command_line(std::string_view line) {
  std::string_view rest = strip_newline(line.substr(0, line.find('\0')));
  std::vector<std::string> words;
  while (words.size() < max_words) {
    rest = skip_white(rest);
    if (rest.empty()) break;
    if (rest.front() == '"') {
      rest.remove_prefix(1);
      std::optional<std::string> quoted = unquote_argument(rest);
      if (!quoted) return std::nullopt;
      words.push_back(std::move(*quoted));
    } else {
      words.push_back(plain_argument(rest));
    }
  }
  // A blank line is one empty word, which the tables give to their first row; a comment is none.
  if (words.empty()) return std::vector<std::string>(1);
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
