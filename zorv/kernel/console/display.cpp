/*
 * Copies the displayed session's output socket to the screen and its record file, one character at
 * a time. display_alert() interrupts the waiting process so that it picks up a change of session.
 * display_drain() does the copying itself when a session is about to end.
 */
#include "zorv/kernel/console/display.h"

#include <cerrno>

#include "zorv/kernel/socket/stream.h"

namespace zorv {
namespace {

constexpr int look_again = 1;

Weak<process_record> display;

void show(session_entry& session, char c) {
  screen_write({&c, 1});
  session_record(session, {&c, 1});
}

// With height 2, the first newline leaves 1 and the second reaches 0 and pauses.
void count_line(session_entry& session) {
  if (!session.flow || --session.height > 0) return;
  screen_write("--More--");
  session.paused = true;
}

void end_pause(session_entry& session) {
  if (std::exchange(session.paused, false)) screen_write("\r        \r");
}

}  // namespace

void display_process() {
  display = current_process;
  for (;;) {
    session_entry& session = displayed_session();
    if (session.paused && session.height < 1) {
      // A key press refills height and signals its address. The loop then starts over, since
      // another session may be displayed by now.
      proc_wait_event(&session.height);
      continue;
    }
    end_pause(session);
    const int c = sock_get_raw_char(session.output);
    if (c >= 0) {
      show(session, static_cast<char>(c));
      if (c == '\n') count_line(session);
    } else if (errno != look_again) {
      proc_wait_event(&display);  // the socket is gone, so nothing comes until another session does
    }
  }
}

void display_alert() { proc_alert(display, look_again); }

void display_flush() {
  const NoWait even_at_a_pause;
  sock_flush(displayed_session().output);
}

void display_drain(session_entry& session) {
  if (&session != &displayed_session()) return;
  const NoWait only_what_is_there;
  sock_flush(session.output);
  end_pause(session);
  for (int c; (c = sock_get_raw_char(session.output)) >= 0;) show(session, static_cast<char>(c));
  // The process may still be waiting at the pause that was just ended.
  display_alert();
}

}  // namespace zorv
