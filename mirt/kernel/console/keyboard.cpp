/*
 * Turns keys into session switches, pager releases and input lines. A function key switches first,
 * and the rest of the handling then applies to the session now on screen. Typed keys go through
 * that session's line editor, and a finished line is queued on its input socket.
 */
#include "mirt/kernel/console/keyboard.h"

#include "mirt/kernel/command/setters.h"
#include "mirt/kernel/console/commands.h"
#include "mirt/kernel/console/line_editor.h"
#include "mirt/kernel/console/session.h"
#include "mirt/kernel/pc/keyboard.h"
#include "mirt/kernel/socket/socket.h"

namespace mirt {

uint8_t escape_char = 27;
uint16_t wrap_column = 70;

namespace {

// A prompt held back while another session was on screen is shown on arrival, once.
void to_command_session() {
  if (current_session == command_session) return;
  session_visit(*command_session);
  if (command_session->prompt_pending) {
    console_show_prompt();
    command_session->prompt_pending = 0;
  }
  command_session->paging = 1;
}

void to_and_from_trace() {
  if (!trace_session) return;
  if (current_session != trace_session) {
    session_visit(*trace_session);
    trace_session->paging = 0;
    return;
  }
  // The session left earlier may have ended, in which case its row is free and the command session
  // takes its place.
  session_entry* back = previous_session;
  if (!back || back->type == SessionType::free) back = command_session;
  session_visit(*back);
}

/// F1 stands for the first row after the Trace and command sessions, and so on: rows are counted from 2,
/// the command session's left out.
session_entry* session_of_function_key(int key) {
  // Key -4 picks the third row that is not the command session's. A free row still takes up a
  // number, so the keys of later rows don't shift.
  int count = 2;
  for (session_entry& row : session_table()) {
    if (row.type == SessionType::command) continue;
    if (count++ == -key) return row.type == SessionType::free ? nullptr : &row;
  }
  return nullptr;
}

}  // namespace

void console_key(int key) {
  if (key == key::f10) {
    to_command_session();
  } else if (key == key::f9) {
    to_and_from_trace();
  } else if (key < key::f10) {
    if (session_entry* const chosen = session_of_function_key(key)) session_visit(*chosen);
  }

  session_entry* const session = current_session;
  if (!session) return;
  // Any key grants a fresh page, and the display waits on the address of this field when paused,
  // so the count must be set before the signal.
  session->rows_left = static_cast<int16_t>(session_page_rows(*session));
  proc_signal_event(&session->rows_left, 1);
  // A key pressed at the pause only releases it and is not typed.
  if (key < 0 || session->paused) return;

  Packet line = line_edit_key(*session, key);
  // With a column of 70, a space that leaves more than 70 characters pending ends the line as
  // Enter would. Command lines are never broken this way.
  if (!line && wrap_column != 0 && session != command_session && key == ' ' &&
      session->pending.size() > wrap_column) {
    line = line_edit_key(*session, '\r');
  }
  if (!line) return;
  const NoWait only_queue;
  sock_send_buffer(session->input, std::move(line));
}

void keyboard_process() {
  for (;;) {
    int key = keyboard_get_key();
    // The escape character acts as F10 and so never reaches a session as text; 0 turns this off.
    if (escape_char != 0 && key == escape_char) key = key::f10;
    console_key(key);
  }
}

int escape_command(Args argv) {
  if (argv.size() >= 2) {
    escape_char = static_cast<uint8_t>(argv[1].empty() ? 0 : argv[1][0]);
    return 0;
  }
  if (escape_char < 32 || escape_char == 127) {
    // A control character is shown by its letter: 27 + 64 is 91, so it prints "CTRL-[".
    out_printf("Escape char: CTRL-%c\n", escape_char + 64);
  } else {
    out_printf("Escape char: %c\n", escape_char);
  }
  return 0;
}

int wrap_command(Args argv) { return param_set_ranged(wrap_column, "Wrap", argv, 0, 132); }

}  // namespace mirt
