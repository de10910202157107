#include "zorv/kernel/files/pager.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "zorv/kernel/console/display.h"
#include "zorv/kernel/console/session.h"
#include "zorv/kernel/files/commands.h"
#include "zorv/kernel/files/directory.h"
#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/files/log.h"
#include "zorv/kernel/socket/stream.h"

namespace zorv {
namespace {

constexpr int more_stack_words = 512;

/// A longer line counts as several on the page.
constexpr size_t line_length = 127;

/// A search looks at whole lines, within reason.
constexpr size_t searched_line_length = 4096;

constexpr int64_t tail_bytes = 2000;

/// What a page keeps for the command and the prompts around the tail.
constexpr int rows_around_tail = 5;

void report_unreadable(const std::string& path) {
  out_printf("Can't read %s: %s\n", path.c_str(), std::strerror(errno));
}

/// Counts a session's lines, and asks at the end of each page.
class Page {
 public:
  explicit Page(session_entry& session) : session_(session) {}

  /// False when the reader has had enough.
  bool after_line() {
    if (--rows_left_ > 1) return true;
    const int key = wait_for_enter("--more--");
    if (key == '\t') clear();
    rows_left_ = key == '\n' || key == '\r' ? 0 : height_;
    return key != -1 && key != 'q' && key != 'Q';
  }

 private:
  void clear() {
    out_flush();
    display_drain(session_);
    if (&displayed_session() == &session_) screen_clear();
  }

  session_entry& session_;
  int height_ = page_height();
  int rows_left_ = height_;
};

int print_lines(const std::string& path, std::string_view search, std::optional<Page> page) {
  pc::File file = fopen_guarded(path, "r");
  while (const auto line = file.read_line(search.empty() ? line_length : searched_line_length)) {
    if (line->find(search) == line->npos) continue;
    if (out_put_string(*line) == -1 || (page && !page->after_line())) return 0;
  }
  if (!file.failed()) return 0;
  report_unreadable(path);
  return 1;
}

/// From the line feed that has that many more, itself included, up to the end.
std::string_view last_lines(std::string_view text, int count) {
  size_t start = text.size();
  while (start > 0 && count > 0) count -= text[--start] == '\n';
  return text.substr(start);
}

int print_tail(const std::string& path) {
  pc::File file = fopen_guarded(path, "rb");
  std::vector<uint8_t> bytes(tail_bytes);
  file.seek(std::max<int64_t>(file.size() - tail_bytes, 0));
  bytes.resize(file.read(bytes));
  if (file.failed()) {
    report_unreadable(path);
    return -1;
  }
  // The output has its own line ends, and a radio link would show every CR as one more.
  std::erase(bytes, '\r');
  const std::string text(bytes.begin(), bytes.end());
  out_put_string(last_lines(text, std::max(page_height() - rows_around_tail, 2)));
  out_put_char('\n');
  return 0;
}

}  // namespace

int more_process(std::string_view file, std::string_view search) {
  const std::string path = path_resolve(console_directory.current, file);
  if (!at_console()) return print_lines(path, search, std::nullopt);

  const Session session = session_create(file, SessionType::more);
  if (!session) return 1;
  session_set_raw(*session, true);
  const int result = print_lines(path, search, Page(*session));
  wait_for_enter();
  return result;
}

int show_file(std::string_view file, std::string_view search) {
  if (!at_console()) return more_process(file, search);
  const auto body = [name = std::string(file), text = std::string(search)] { more_process(name, text); };
  return proc_create("more", more_stack_words, body) ? 0 : 1;
}

int more_command(Args argv) { return show_file(argv[1], argv.size() > 2 ? argv[2] : ""); }

int tail_command(Args argv) { return print_tail(path_resolve(console_directory.current, argv[1])); }

int taillog_command(Args) { return print_tail(todays_log_path()); }

}  // namespace zorv
