#include <algorithm>

#include "zorv/services/mailbox/draft.h"

namespace zorv {
namespace {

/// The words as one stream, in which the end of a word is a separator.
class Scanner {
 public:
  explicit Scanner(Args words) : words_(words) {}

  bool at_end() {
    while (rest_.empty() && !words_.empty()) {
      rest_ = words_.front();
      words_ = words_.subspan(1);
    }
    return rest_.empty();
  }

  bool take_marker(char marker) {
    if (at_end() || rest_.front() != marker) return false;
    rest_.remove_prefix(1);
    return true;
  }

  /// Reads up to one of `markers` or the end of the word. False when that leaves nothing, or there is a
  /// control character, which could add lines to a header or a job file.
  bool take_value(std::string& value, std::string_view markers) {
    if (at_end()) return false;
    value = rest_.substr(0, rest_.find_first_of(markers));
    rest_.remove_prefix(value.size());
    return !value.empty() &&
           std::none_of(value.begin(), value.end(), [](unsigned char c) { return c < ' ' || c == 0x7f; });
  }

 private:
  Args words_;
  std::string_view rest_;
};

}  // namespace

std::optional<Draft> parse_send_arguments(Args words) {
  Scanner scanner(words);
  Draft draft;
  if (!scanner.take_value(draft.recipient, "@<$")) return std::nullopt;
  if (scanner.take_marker('@')) {
    std::string host;
    if (!scanner.take_value(host, "@<$")) return std::nullopt;
    draft.recipient += "@" + host;
  }
  if (scanner.take_marker('<')) {
    if (!scanner.take_value(draft.sender, "<$") || draft.sender.starts_with('@')) return std::nullopt;
  }
  const bool complete = scanner.take_marker('$') ? scanner.take_value(draft.bid, "") : scanner.at_end();
  return complete ? std::optional(draft) : std::nullopt;
}

}  // namespace zorv
