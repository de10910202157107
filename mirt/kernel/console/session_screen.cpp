#include "mirt/kernel/console/session_screen.h"

#include <algorithm>
#include <cstring>

#include "mirt/kernel/console/display.h"
#include "mirt/kernel/console/session.h"

namespace mirt {
namespace {

int screen_rows() { return pc::screen_size().rows; }

pc::Window output_window(bool split) {
  return {status_rows, screen_rows() - status_rows - (split ? input_window_rows : 0), pc::attribute_plain};
}

pc::Window input_window() {
  return {screen_rows() - input_window_rows, input_window_rows, pc::attribute_plain,
          pc::Window::Kind::screen_only};
}

/// Until the first session is on screen, text goes to the whole area below the status line.
pc::Window& startup_window() {
  static pc::Window window = output_window(false);
  return window;
}

pc::Window* selected = nullptr;

pc::Window& selected_window() { return selected ? *selected : startup_window(); }

/// The cells below the status line, where every session's windows lie.
std::span<pc::Cell> session_area() {
  const auto columns = static_cast<size_t>(pc::screen_size().columns);
  return pc::screen_cells().subspan(status_rows * columns);
}

void lay_out(session_entry& session) {
  session.screen.output = output_window(session.split);
  session.screen.input = input_window();
}

}  // namespace

void session_screen_alloc(session_entry* session) {
  if (!session) return;
  session->screen.text.reset();
  lay_out(*session);
}

void session_screen_free(session_entry* session) {
  if (session) session->screen.text.reset();
}

void session_switch_screen(session_entry* from, session_entry* to) {
  if (from == to) return;
  const std::span<pc::Cell> area = session_area();
  const size_t bytes = area.size_bytes();
  if (from) {
    // Without memory for it the screen is not saved, and the session comes back to a cleared window.
    if (!from->screen.text) from->screen.text.reset(heap_alloc_core(bytes));
    if (from->screen.text) std::memcpy(from->screen.text.get(), area.data(), bytes);
  }
  if (to) {
    if (const HeapBytes text = std::move(to->screen.text)) {
      std::memcpy(static_cast<void*>(area.data()), text.get(), bytes);
    } else {
      std::ranges::fill(area, pc::Cell{});
      lay_out(*to);
      if (to->split) {
        to->screen.input.write("_\b");
      }
    }
    selected = &to->screen.output;
    to->screen.output.reintroduce();
    to->screen.output.show_cursor();
  }
  session_screens_compact(bytes);
  display_alert();
}

void session_screens_compact(size_t) {}

void input_window_select(session_entry& session) {
  selected = &session.screen.input;
  selected->show_cursor();
}

void output_window_select(session_entry& session) {
  selected = &session.screen.output;
  selected->show_cursor();
}

void screen_write(std::string_view text) {
  pc::Window& window = selected_window();
  window.write(text);
  window.show_cursor();
}

void screen_write_literally(std::string_view text) {
  pc::Window& window = selected_window();
  for (const char c : text) window.write_literally(c);
  window.show_cursor();
}

void screen_clear_window() {
  pc::Window& window = selected_window();
  window.clear();
  window.show_cursor();
}

}  // namespace mirt
