#include "mirt/kernel/console/display.h"

#include "mirt/kernel/console/session.h"
#include "mirt/kernel/console/session_screen.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/release.h"

namespace mirt {

bool pager_can_pause = true;

namespace {

/// The value of the alert that makes the display look again.
constexpr int look_again = 1;

Weak<process_record> display;

/// Counts the switches of the screen, so that the display never waits for one that has come already: an
/// alert that finds it busy ends no later wait.
uint32_t switches = 0;

void wait_for_a_switch(uint32_t seen) {
  while (switches == seen) proc_wait_event(&display);
}

/// Only the command session's text is shown in the normal colour.
void show(const session_entry& session, char c) {
  if (&session == command_session) {
    screen_write({&c, 1});
  } else if constexpr (release::mirt4) {
    screen_write("\033[1m");
    screen_write({&c, 1});
    screen_write("\033[0m");
  } else {
    screen_write("\033[0;1;37m");
    screen_write({&c, 1});
    screen_write("\033[0;37m");
  }
}

void record(session_entry& session, char c) {
  if (!session.record) return;
  if (c != '\r') {
    session.record.put(c);
  } else if constexpr (release::mirt4) {
    session.record.flush();
  }
}

void count_line(session_entry& session) {
  if (!session.paging || !pager_can_pause) return;
  if (--session.rows_left > 0) return;
  screen_write("--More--");
  session.paused = 1;
}

}  // namespace

void display_process() {
  display = current_process;
  for (;;) {
    const uint32_t seen = switches;
    session_entry* const session = current_session;
    if (!session || !session->output) {
      wait_for_a_switch(seen);
      continue;
    }
    if (session->paused) {
      proc_wait_event(&session->rows_left);
      if (session != current_session || session->rows_left <= 0) continue;
      screen_write(release::mirt4 ? "\r        \r" : "\r         \r");
    }
    session->paused = 0;
    const int c = sock_get_raw_char(session->output);
    if (c < 0) {
      // A socket that has failed gives nothing until the screen shows another session. The switch may
      // have come already, while its alert was lost on a display that was not waiting.
      if (sock_errno == look_again || session != current_session) {
        proc_yield();
      } else {
        wait_for_a_switch(seen);
      }
      continue;
    }
    const char character = static_cast<char>(c);
    record(*session, character);
    // A switch that came while the character was on its way leaves it to the session's record alone.
    if (session != current_session) continue;
    show(*session, character);
    if (character == '\n') count_line(*session);
  }
}

void display_alert() {
  ++switches;
  proc_alert(display, look_again);
}

void display_flush() {
  const NoWait never_at_a_pause;
  const int output = current_session_output();
  if (output != -1) sock_flush(output);
}

}  // namespace mirt
