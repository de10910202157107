/*
 * Rewrites an address by the first rule in the rewrite file whose pattern matches. The parts
 * matched by the wildcards are captured and put into the replacement. A rule marked with "r" sends
 * its result through the rules again from the top, until no rule matches or one without the mark
 * does.
 */
#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/files/paths.h"
#include "zorv/kernel/station.h"
#include "zorv/kernel/text/text.h"
#include "zorv/kernel/text/wildcard.h"
#include "zorv/services/mail/address.h"
#include "zorv/services/mail/settings.h"

namespace zorv {
namespace {

constexpr int most_rounds = 16;

struct Rewritten {
  std::string address;
  bool again = false;
};

std::string escape_value(char c, const std::vector<std::string>& captures) {
  // "$$" gives a dollar sign, "$h" the host name, and "$1" to "$9" the captures. Other escapes,
  // and captures that do not exist, give nothing.
  if (c == '$') return "$";
  if (to_lower(c) == 'h') return station.hostname;
  if (c < '1' || c > '9') return {};
  const auto index = static_cast<size_t>(c - '1');
  return index < captures.size() ? captures[index] : "";
}

std::string substitute(std::string_view replacement, const std::vector<std::string>& captures) {
  std::string result;
  // With the captures "host" and "joe", "$2@$1" becomes "joe@host". A single '$' at the end is
  // dropped.
  for (size_t i = 0; i < replacement.size(); ++i) {
    if (replacement[i] != '$')
      result += replacement[i];
    else if (++i < replacement.size())
      result += escape_value(replacement[i], captures);
  }
  return result;
}

/// A rule is "pattern replacement [r]".
std::optional<Rewritten> apply_first_rule(std::string_view address) {
  pc::File rules = fopen_guarded(paths.Rewritefile, "rt");
  if (!rules) return std::nullopt;
  while (const auto line = rules.read_line()) {
    const std::string_view rule = strip_eol(*line);
    const size_t blank = rule.find_first_of(" \t");
    std::vector<std::string> captures;
    if (rule.starts_with('#') || blank == rule.npos) continue;
    if (!wildcard_match(address, rule.substr(0, blank), &captures)) continue;

    std::string_view rest = rule.substr(blank);
    const std::string_view replacement = next_word(rest);
    // `rest` now holds what follows the replacement, and an "r" anywhere in it counts.
    return Rewritten{substitute(replacement, captures), rest.find_first_of("rR") != rest.npos};
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> rewrite_address(std::string_view address) {
  std::optional<std::string> result;
  for (int round = 1;; ++round) {
    auto next = apply_first_rule(result ? std::string_view(*result) : address);
    if (!next) return result;
    // Sixteen rewrites are allowed; a rule that still matches in round 17 refuses the address.
    if (round > most_rounds || next->address.size() > longest_smtp_line) return std::string(refused_address);
    result = std::move(next->address);
    if (!next->again) return result;
  }
}

}  // namespace zorv
