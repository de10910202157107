#include "zorv/services/store/fetched_mail.h"

#include <cerrno>
#include <climits>

#include "zorv/kernel/core/process.h"
#include "zorv/kernel/files/log.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"
#include "zorv/services/store/append.h"
#include "zorv/services/store/index.h"

namespace zorv {
namespace {

constexpr size_t longest_piece = 512;
constexpr Retry until_free{.tries = INT_MAX, .pause_ms = 10'000};

bool append_all(const AreaLock& area, pc::File& messages) {
  AreaAppender out(area);
  if (!out || !messages.seek(0)) return false;
  for (bool starts_line = true; const auto piece = messages.read_line(MessageLine::longest); proc_yield()) {
    if (starts_line && is_separator(*piece))
      out.begin_message(*piece);
    else
      out.write(*piece);
    starts_line = piece->ends_with('\n');
  }
  return !messages.failed() && out.commit();
}

}  // namespace

int pop_receive_message(int socket, pc::File& file, int verbosity) {
  int lines = 0;
  std::string piece;
  for (bool starts_line = true;; starts_line = piece.ends_with('\n')) {
    if (sock_read_line(socket, piece, longest_piece) < 0) {
      if (verbosity >= 1) log_event(socket, "POP receive error %d after %d lines", errno, lines);
      return -1;
    }
    if (verbosity >= 4) log_event(socket, "<==%s", std::string(strip_eol(piece)).c_str());
    if (starts_line && piece == ".\n") break;

    if (starts_line && is_separator(piece)) piece.insert(0, 1, '>');
    if (starts_line && piece.starts_with("..")) piece.erase(0, 1);
    if (!file.write(piece)) {
      if (verbosity >= 1) log_event(socket, "POP write error %d after %d lines", errno, lines);
      return -1;
    }
    lines += piece.ends_with('\n');
  }
  if (verbosity >= 3) log_event(socket, "received %d lines", lines);
  return lines;
}

bool pop_store_message(std::string_view area, pc::File& messages, int verbosity) {
  const AreaLock lock = lock_area_for_append(area, until_free);
  if (append_all(lock, messages)) {
    sync_index(lock);
    return true;
  }
  const std::string path = lock.path("txt");
  if (verbosity >= 1) log_event(-1, "*** Unable to open %s!!!\n", path.c_str());
  out_printf("\n*** Unable to open %s!!!\n", path.c_str());
  return false;
}

}  // namespace zorv
