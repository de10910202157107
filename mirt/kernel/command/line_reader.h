#pragma once

#include <optional>
#include <string>

/// Lines from a stream socket one at a time. A stream hands over whatever is queued at once, lines
/// typed ahead or fed on a pipe too, so what follows the first line end is kept for the next call.
namespace mirt {

class LineReader {
 public:
  /// The next line without its end, which is CR, LF or CR LF; nothing when a read failed or was cut
  /// short by an alert. May wait.
  std::optional<std::string> next(int s);

 private:
  std::string pending_;
  bool after_cr_ = false;
};

}  // namespace mirt
