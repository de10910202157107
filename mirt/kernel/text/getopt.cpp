#include "mirt/kernel/text/getopt.h"

#include <cstdio>

namespace mirt {
namespace {

/// How the option string treats a letter.
enum class Kind { unknown, flag, with_argument };

Kind kind_of(std::string_view letters, char letter) {
  if (letter == ':') return Kind::unknown;
  const size_t at = letters.find(letter);
  if (at == std::string_view::npos) return Kind::unknown;
  return at + 1 < letters.size() && letters[at + 1] == ':' ? Kind::with_argument : Kind::flag;
}

bool ends_options(std::string_view word) { return word.size() < 2 || word.front() != '-'; }

char refuse(Options& options, std::string_view why) {
  options.complaint = options.words[0];
  options.complaint.append(why).push_back(options.letter);
  options.complaint.push_back('\n');
  if (options.report_errors) std::fputs(options.complaint.c_str(), stderr);
  return '?';
}

}  // namespace

std::optional<char> getopt(Options& options, std::string_view letters) {
  if (options.index >= options.words.size()) return std::nullopt;
  const std::string_view word = options.words[options.index];
  if (ends_options(word)) return std::nullopt;
  if (word == "--") {
    ++options.index;
    options.column = 1;
    return std::nullopt;
  }

  options.argument.clear();
  options.letter = word[options.column];
  const Kind kind = kind_of(letters, options.letter);
  const std::string_view attached = word.substr(options.column + 1);
  // The word is used up by its last letter, or by a letter that takes the rest of it.
  if (kind == Kind::with_argument || attached.empty()) {
    ++options.index;
    options.column = 1;
  } else {
    ++options.column;
  }

  switch (kind) {
    case Kind::unknown: return refuse(options, ": illegal option -- ");
    case Kind::flag: return options.letter;
    case Kind::with_argument: break;
  }
  if (!attached.empty()) {
    options.argument = attached;
  } else if (options.index < options.words.size()) {
    options.argument = options.words[options.index++];
  } else {
    return refuse(options, ": option requires an argument -- ");
  }
  return options.letter;
}

}  // namespace mirt
