#include "zorv/kernel/console/keyboard.h"

#include "platform/keyboard.h"
#include "zorv/kernel/console/function_keys.h"
#include "zorv/kernel/console/line_editor.h"
#include "zorv/kernel/socket/stream.h"

namespace zorv {
namespace {

/// The rest of a function key's string. Its address is also the event of a key's arrival.
std::string fkey_pending;

int kbd_read() {
  for (;;) {
    if (const auto byte = pc::keyboard_read()) return *byte;
    proc_wait_event(&fkey_pending);
  }
}

int take_pending() {
  const auto next = static_cast<uint8_t>(fkey_pending.front());
  fkey_pending.erase(0, 1);
  return next;
}

int extended_key(int scan) {
  if (!is_client_session(displayed_session())) {
    if (scan == pc::scan::up) return key::history_older;
    if (scan == pc::scan::down) return key::history_newer;
  }
  if (scan == pc::scan::nul) return 0;
  fkey_pending = fkey_string(scan);
  if (!fkey_pending.empty()) {
    const int first = take_pending();
    return first == '~' ? key::f10 : first;
  }
  if (scan == pc::scan::f10) return key::f10;
  return scan >= pc::scan::f1 && scan < pc::scan::f10 ? key::f1 - (scan - pc::scan::f1) : key::none;
}

/// F1 to F9 stand for the rows after the Command session's. F9 goes to and from the Trace session.
session_entry* session_for_key(int pressed) {
  if (pressed == key::f10) return &command_session();
  if (pressed == key::f9 && &displayed_session() == trace_session()) {
    return previous_session() ? previous_session() : &command_session();
  }
  if (pressed > key::f1 || pressed < key::f9) return nullptr;
  session_entry& row = session_table()[1 + key::f1 - pressed];
  return row.type == SessionType::free ? nullptr : &row;
}

/// The keyboard must stay alive for a session that never reads, so it does not wait for room. It only
/// refuses to fill the last of the memory.
void deliver(const session_entry& session, std::string_view typed) {
  constexpr int backlog_limit = 2048;
  if (heap_is_low() && sock_queue_length(session.input, Queue::input) > backlog_limit) {
    screen_write("\a");
    return;
  }
  const NoWait only_queue;
  sock_send_buffer(session.input, buf_from_data(bytes_of(typed)));
}

}  // namespace

int kbd_get_key() {
  if (!fkey_pending.empty()) return take_pending();
  const int byte = kbd_read();
  return byte != 0 ? byte : extended_key(kbd_read());
}

void console_press_key(int pressed) {
  if (session_entry* const chosen = session_for_key(pressed)) session_visit(*chosen);

  session_entry& session = displayed_session();
  session.height = session_page_height(session);
  proc_signal_event(&session.height, 1);
  if (session.paused) {
    proc_yield();  // this key only ends the pause, and the next must find it ended
  } else if (pressed >= 0) {
    if (const auto typed = line_edit_key(session, pressed)) deliver(session, *typed);
  }
}

void keyboard_process() {
  pc::set_keyboard_handler([] { proc_signal_event(&fkey_pending); });
  for (;;) console_press_key(kbd_get_key());
}

}  // namespace zorv
