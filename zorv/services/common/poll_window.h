#pragma once

#include <string>

namespace zorv {

/// The hours of the day in which a server may be polled, as hhmm. It may run past midnight.
struct PollWindow {
  int start = -1;  ///< -1 for no window: always open
  int end = -1;

  /// From "hh:mm-hh:mm".
  static PollWindow parse(const std::string& text);

  bool is_open() const;

  /// "hh:mm-hh:mm" after the prefix; empty for no window.
  std::string text(const char* prefix) const;
};

}  // namespace zorv
