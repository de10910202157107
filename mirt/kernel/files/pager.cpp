#include "mirt/kernel/files/pager.h"

#include "mirt/kernel/command/file_open.h"
#include "mirt/kernel/console/session.h"
#include "mirt/kernel/socket/socket.h"
#include "platform/screen.h"

namespace mirt {
namespace {

/// Bytes of one piece of the file: a line, or as much of a longer one as fits a screen row.
constexpr size_t piece_size = 80;

}  // namespace

session_entry* more_session_create(std::string_view name) {
  session_entry* const session = session_create(name, SessionType::more, false, true);
  if (!session) {
    out_put_string("Too many sessions\n");
    return nullptr;
  }
  session->echo = 0;
  session->mode = edit_mode::binary;
  return session;
}

int more_command(Args argv) {
  pc::File file = open_file_logged(argv[1], "rt", 0, true);
  if (!file) return -1;
  session_entry* const session = more_session_create(argv[1]);
  if (!session) return -1;
  const Weak<session_entry> alive = session;

  const int page = pc::screen_size().rows - 3;
  int left = page;
  while (const auto piece = file.read_line(piece_size)) {
    if (left-- <= 0) {
      const int key = wait_for_enter("--More--");
      if (key == -1 || key == 'q' || key == 'Q') break;
      left = key == '\r' || key == '\n' ? 2 : page;
      --left;
    }
    out_put_string(*piece);
  }
  file.close();
  wait_for_enter();
  if (alive) session_free(session);
  return 0;
}

}  // namespace mirt
