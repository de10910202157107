/*
 * Cuts a socket's stream into lines, keeping unread text and the state of a split CR LF between
 * calls.
 */
#include "mirt/kernel/command/line_reader.h"

#include <utility>

#include "mirt/kernel/socket/socket.h"

namespace mirt {
namespace {

/// A line that never ends is taken as one at this length.
constexpr size_t longest_line = 65536;

}  // namespace

std::optional<std::string> LineReader::next(int s) {
  for (;;) {
    if (after_cr_ && !pending_.empty()) {
      // The LF of a CR LF may come in a later packet, so the CR ends the line at once and a
      // following LF is dropped here.
      if (pending_.front() == '\n') pending_.erase(0, 1);
      after_cr_ = false;
    }
    const size_t end = pending_.find_first_of("\r\n");
    if (end != pending_.npos) {
      std::string line = pending_.substr(0, end);
      after_cr_ = pending_[end] == '\r';
      pending_.erase(0, end + 1);
      return line;
    }
    if (pending_.size() >= longest_line) return std::exchange(pending_, {});
    Packet packet;
    if (sock_recv_buffer(s, &packet) < 0) return std::nullopt;
    pending_ += buf_to_text(packet);
  }
}

}  // namespace mirt
