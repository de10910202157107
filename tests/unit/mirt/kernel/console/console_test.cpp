/*
 * Builds the console for the tests and gives them both of its ends. Keys go into the keyboard ring
 * and are handled by the keyboard process; text comes back from a session's input socket or from
 * the screen cells that the display process filled. Settling after a key lets those processes
 * finish before a test looks.
 */
#include "tests/unit/mirt/kernel/console/console_test.h"

#include "mirt/kernel/console/display.h"
#include "mirt/kernel/console/keyboard.h"
#include "mirt/kernel/console/session_screen.h"
#include "mirt/kernel/pc/keyboard.h"
#include "mirt/kernel/socket/socket.h"
#include "platform/screen.h"

namespace mirt {

ConsoleTest::ConsoleTest() {
  trace_session = session_create("Trace", SessionType::trace, true, false);
  command_session = session_create("cmd interpreter", SessionType::command, false, true);
  previous_session = command_session;
  command_session->paging = 1;
  // Trace has no input of its own: what is typed there arrives at the command session's socket.
  trace_session->input = command_session->input;
  proc_create("display", 512, display_process);
  proc_create("keyboard", 512, keyboard_process);
  settle();
}

void ConsoleTest::press(std::string_view keys) {
  for (const char key : keys) {
    keyboard_ring_store(static_cast<uint8_t>(key));
    settle();
  }
}

void ConsoleTest::press_scan(uint8_t scan_code) {
  keyboard_ring_store(0);
  keyboard_ring_store(scan_code);
  settle();
}

std::string ConsoleTest::typed(const session_entry& session) {
  std::string text;
  const NoWait only_what_is_there;
  // The queue length is checked first, so an empty socket ends the loop without a receive.
  for (Packet line; sock_queue_length(session.input, 0) > 0 && sock_recv_buffer(session.input, &line) > 0;) {
    text += buf_to_text(line);
  }
  return text;
}

std::string ConsoleTest::screen_row(int row) {
  const auto columns = static_cast<size_t>(pc::screen_size().columns);
  std::string text;
  for (const pc::Cell cell : pc::screen_cells().subspan(static_cast<size_t>(row) * columns, columns)) {
    text += static_cast<char>(cell.character);
  }
  // For a blank row the search gives npos, and npos + 1 wraps to 0, which yields an empty string.
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

std::string ConsoleTest::screen_text() {
  std::string text;
  for (int row = status_rows; row < pc::screen_size().rows; ++row) {
    const std::string line = screen_row(row);
    if (!line.empty()) text += line + "\n";
  }
  return text;
}

}  // namespace mirt
