#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mirt {

/// One caller's progress through a command line, whose first word is the program's or command's name.
/// Each caller keeps its own, since a caller may wait in the middle of its options.
///
///     Options options{words};
///     while (const auto letter = getopt(options, "p:v")) ...
///     const auto rest = words.subspan(options.index);
struct Options {
  std::span<const std::string> words;

  // What the last call found.
  char letter = 0;        ///< the option letter just looked at, known or not
  std::string argument;   ///< of the option just returned
  std::string complaint;  ///< the line that explains a "?"

  // Where the scan stands.
  size_t index = 1;   ///< the next word; after the last option, the first operand
  size_t column = 1;  ///< the next letter in that word

  bool report_errors = true;  ///< write each `complaint` to the standard error handle
};

/// The next option's letter, as in POSIX: a letter before ":" takes an argument, "--" ends the options,
/// and an unknown letter or a missing argument gives '?'.
std::optional<char> getopt(Options& options, std::string_view letters);

}  // namespace mirt
