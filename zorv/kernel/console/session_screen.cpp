#include "zorv/kernel/console/session_screen.h"

#include <cstring>

#include "zorv/kernel/console/commands.h"
#include "zorv/kernel/console/session.h"
#include "zorv/kernel/core/bytes.h"
#include "zorv/kernel/files/temporary.h"

namespace zorv {
namespace {

constexpr int input_rows = 2;

int main_rows(const session_entry& session) { return session_page_height(session) + 1; }

MutableBytes screen_bytes() {
  return {reinterpret_cast<uint8_t*>(pc::screen_cells().data()), saved_screen_bytes()};
}

/// When there is no room for it the screen is not saved, and the session comes back cleared.
void save(screen_save& screen) {
  const Bytes bytes = screen_bytes();
  if (screen.kind == SaveKind::file) {
    screen.file = temp_file_open();
    if (screen.file && !(screen.file.write(bytes) && screen.file.flush())) screen.file = {};
  } else {
    screen.memory.reset(heap_malloc(bytes.size()));
    if (screen.memory) std::memcpy(screen.memory.get(), bytes.data(), bytes.size());
  }
}

bool restore(screen_save& screen) {
  const MutableBytes bytes = screen_bytes();
  if (const HeapBytes memory = std::move(screen.memory)) {
    std::memcpy(bytes.data(), memory.get(), bytes.size());
    return true;
  }
  pc::File file = std::exchange(screen.file, {});
  return file && file.seek(0) && file.read(bytes) == bytes.size();
}

void write_typed(pc::Window& window, std::string_view typed) {
  for (const char c : typed) window.write_literally(c == '\t' ? ' ' : c);
}

void place_cursor(const session_entry& session) {
  (session.split ? session.screen.input : session.screen.main).show_cursor();
}

void lay_out_displayed() {
  session_entry& session = displayed_session();
  session.screen.main.set_rows(main_rows(session));
  screen_show_input();
}

}  // namespace

int page_height() { return pc::screen_size().rows - screen_settings.status_lines - 1; }

int session_page_height(const session_entry& session) {
  return page_height() - (session.split ? input_rows : 0);
}

size_t saved_screen_bytes() { return pc::screen_cells().size_bytes(); }

void session_screen_alloc(session_entry& session) {
  session.screen.main = {screen_settings.status_lines, main_rows(session), screen_settings.text_colour};
  session.screen.input = {pc::screen_size().rows - input_rows, input_rows, screen_settings.input_colour,
                          pc::Window::Kind::screen_only};
  session.screen.kind = screen_settings.save_kind;
}

void session_switch_screen(session_entry* from, session_entry& to) {
  if (from) save(from->screen);
  if (!restore(to.screen)) to.screen.main.clear();
  to.screen.main.reintroduce();
  lay_out_displayed();
}

void session_set_split(session_entry& session, bool split) {
  session.split = split;
  session.height = session_page_height(session);
  if (&session == &displayed_session()) lay_out_displayed();
}

void screen_write(std::string_view text) {
  displayed_session().screen.main.write(text);
  place_cursor(displayed_session());
}

void screen_clear() {
  displayed_session().screen.main.clear();
  place_cursor(displayed_session());
}

void screen_echo(std::string_view typed) {
  write_typed(displayed_session().screen.main, typed);
  place_cursor(displayed_session());
}

void screen_show_input() {
  session_entry& session = displayed_session();
  if (session.split) {
    session.screen.input.clear();
    if (session.echo) write_typed(session.screen.input, session.line);
  }
  place_cursor(session);
}

int cls_command(Args) {
  screen_clear();
  return 0;
}

}  // namespace zorv
