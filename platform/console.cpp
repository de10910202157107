#include "platform/console.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/clock.h"
#include "platform/device.h"
#include "platform/keyboard_input.h"
#include "platform/screen_output.h"
#include "platform/wiring.h"

namespace pc {
namespace {

// The alternate screen, without wrapping, so that the last cell can be drawn without a scroll.
constexpr std::string_view enter_screen = "\033[?1049h\033[?7l";
constexpr std::string_view leave_screen = "\033[0m\033[?7h\033[?25h\033[?1049l";

enum class Mode { closed, terminal, pipes };

Mode mode = Mode::closed;
termios found_settings;
volatile std::sig_atomic_t keys_taken = false;
volatile std::sig_atomic_t screen_taken = false;
volatile std::sig_atomic_t disturbed = false;
Painter painter;
Transcript transcript;
uint64_t last_shown_tick = 0;

bool writable(int patience_ms) {
  pollfd out{STDOUT_FILENO, POLLOUT, 0};
  return poll(&out, 1, patience_ms) > 0;
}

/// Output that nobody can read any more is dropped.
void send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (count >= 0) {
      bytes.remove_prefix(count);
    } else if (errno == EAGAIN) {
      writable(-1);
    } else if (errno != EINTR) {
      return;
    }
  }
}

ScreenSize terminal_size() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return {};
  return {size.ws_row, size.ws_col};
}

void take_keys() {
  termios raw = found_settings;
  cfmakeraw(&raw);
  keys_taken = true;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

void take_screen() {
  if (!screen_taken) send(enter_screen);
  screen_taken = true;
  painter.start_over(terminal_size());
}

void draw() {
  if (!screen_taken) return;
  if (disturbed) {
    disturbed = false;
    take_keys();
    take_screen();
  }
  // A terminal that has stopped reading catches up later; the program does not wait for it.
  if (!painter.is_behind() || !writable(0)) return;
  send(painter.update());
}

bool prepare(Occasion occasion, pollfd& watch) {
  watch.fd = -1;
  if (occasion == Occasion::idle || mode == Mode::pipes || ticks() != last_shown_tick) console_flush();
  return false;
}

void redraw_after(int signal) {
  struct sigaction action {};
  action.sa_handler = [](int) { disturbed = true; };
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

}  // namespace

void console_open() {
  mode =
      isatty(STDOUT_FILENO) && tcgetattr(STDIN_FILENO, &found_settings) == 0 ? Mode::terminal : Mode::pipes;
  if (mode == Mode::terminal) {
    screen_limit(terminal_size());
    redraw_after(SIGWINCH);
    redraw_after(SIGCONT);
  } else {
    screen_transcribe(&transcript);
  }
  keyboard_open(mode == Mode::pipes);
  add_device({prepare, [](Occasion, short) {}});
  console_reclaim();
}

bool console_is_terminal() { return mode == Mode::terminal; }

void console_flush() {
  if (mode == Mode::pipes) {
    send(transcript.take());
  } else {
    last_shown_tick = ticks();
    draw();
  }
}

void console_lend() {
  console_flush();
  restore_terminal();
  keyboard_set_lent(true);
}

bool console_peek_key() {
  if (mode == Mode::terminal && !keys_taken) take_keys();
  pollfd in{STDIN_FILENO, POLLIN, 0};
  return poll(&in, 1, 0) > 0;
}

void console_reclaim() {
  keyboard_set_lent(false);
  if (mode != Mode::terminal) return;
  take_keys();
  take_screen();
}

void restore_terminal() {
  if (screen_taken) send(leave_screen);
  if (keys_taken) tcsetattr(STDIN_FILENO, TCSANOW, &found_settings);
  screen_taken = false;
  keys_taken = false;
}

}  // namespace pc
