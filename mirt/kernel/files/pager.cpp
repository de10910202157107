#include "mirt/kernel/files/pager.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "mirt/kernel/console/session.h"
#include "mirt/kernel/files/directory.h"
#include "mirt/kernel/files/file_open.h"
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

int tail_command(Args argv) {
  constexpr size_t block_size = 2000;
  constexpr int lines_shown = 18;
  const std::string& name = argv[1];
  pc::File file = pc::open(drive_path(name), "rb");
  const auto fail = [&] {
    out_printf("Can't read %s: %s\n", name.c_str(), std::strerror(errno));
    return -1;
  };
  if (!file) return fail();
  const int64_t size = file.size();
  if (size < 0) return fail();
  const int64_t start = std::max<int64_t>(0, size - static_cast<int64_t>(block_size));
  std::vector<uint8_t> block(static_cast<size_t>(size - start));
  if (!file.seek(start) || file.read(block) != block.size()) return fail();

  size_t from = 0;
  int line_feeds = 0;
  for (size_t i = block.size(); i-- > 0;) {
    if (block[i] == '\n' && ++line_feeds == lines_shown) {
      from = i;
      break;
    }
  }
  const std::string text(block.begin() + static_cast<std::ptrdiff_t>(from), block.end());
  out_put_string(text + "\n");
  return 0;
}

}  // namespace mirt
