#include "zorv/kernel/console/console_loop.h"

#include "zorv/kernel/command/top_level.h"
#include "zorv/kernel/console/history.h"
#include "zorv/kernel/console/session.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/station.h"

namespace zorv {
namespace {

void prompt() {
  if (station.prompt) out_put_string(station.hostname + " ");
  if (screen_settings.status_lines == 0) out_printf("%u ", heap_available());
  out_put_string("zorv> ");
  out_flush();
}

/// A line ends at CR too, since keys that were typed ahead of a question were not edited.
std::optional<std::string> read_command() {
  for (std::string line;;) {
    const int c = sock_get_raw_char(command_session().input);
    if (c < 0) return std::nullopt;
    if (c == '\r' || c == '\n') return line;
    line += static_cast<char>(c);
  }
}

}  // namespace

void console_loop() {
  for (;;) {
    prompt();
    if (const auto line = read_command()) {
      history_add(*line);
      run_command(*line, previous_session());
    }
  }
}

bool console_confirm(std::string_view question) {
  // The Trace session types into the same input.
  session_entry& session = &displayed_session() == trace_session() ? displayed_session() : command_session();
  session_set_raw(session, true);
  const int answer = wait_for_enter(question);
  session_set_raw(session, false);
  return answer == 'Y' || answer == 'y';
}

}  // namespace zorv
