#include "mirt/kernel/text/getopt.h"

#include <cstdio>

namespace mirt {
namespace {

void next_option_word(Options& options) {
  ++options.index;
  options.column = 1;
}

char complain(Options& options, const char* reason, char letter) {
  options.complaint = options.words[0] + reason + letter + '\n';
  if (options.report_errors) std::fputs(options.complaint.c_str(), stderr);
  return '?';
}

}  // namespace

std::optional<char> getopt(Options& options, std::string_view letters) {
  if (options.index >= options.words.size()) return std::nullopt;
  const std::string& word = options.words[options.index];
  if (word.size() < 2 || word[0] != '-') return std::nullopt;
  if (word == "--") {
    next_option_word(options);
    return std::nullopt;
  }

  const char letter = word[options.column++];
  options.letter = letter;
  const size_t known = letter == ':' ? letters.npos : letters.find(letter);
  const bool takes_argument = known != letters.npos && letters.substr(known + 1).starts_with(':');
  const std::string rest = word.substr(options.column);
  if (takes_argument || rest.empty()) next_option_word(options);

  options.argument.clear();
  if (known == letters.npos) return complain(options, ": illegal option -- ", letter);
  if (!takes_argument) return letter;
  if (rest.empty() && options.index == options.words.size()) {
    return complain(options, ": option requires an argument -- ", letter);
  }
  options.argument = rest.empty() ? options.words[options.index++] : rest;
  return letter;
}

}  // namespace mirt
