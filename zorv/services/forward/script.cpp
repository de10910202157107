/*
 * Plays a partner's login script over the current process's input and output, line by line. A '+'
 * line stores a text, and a following '*' or '@' line reads until it turns up or the wait fails,
 * which ends the script. Text that is sent stays buffered until the next read or pause flushes it.
 */
#include "zorv/services/forward/script.h"

#include <algorithm>

#include "zorv/kernel/core/timer.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"
#include "zorv/services/forward/forward.h"

namespace zorv {
namespace {

constexpr uint32_t usual_wait_seconds = 90;

uint32_t seconds_in(std::string_view text) {
  // A negative number becomes 0; the cast would make it an enormous wait.
  return static_cast<uint32_t>(std::max(parse_decimal(skip_white(text)), 0));
}

std::optional<std::string> read_within(uint32_t seconds) {
  // The limit starts afresh for each line, so a '*' wait can last longer in total while other
  // lines keep coming.
  const Alarm limit(seconds_to_ms(seconds));
  return read_partner_line();
}

bool await_text(const char* name, const std::string& expected, uint32_t seconds, bool next_line_only) {
  if (seconds == 0) seconds = usual_wait_seconds;
  forward_trace("fwd: %s, wait %ld < %s\n", name, static_cast<long>(seconds), expected.c_str());
  for (;;) {
    const auto line = read_within(seconds);
    forward_trace("fwd: %s, rx %d%s", name, line ? static_cast<int>(line->size()) : -1,
                  line ? (", " + *line).c_str() : "\n");
    if (!line) return false;
    // The text may stand anywhere in the line. An empty one is found in any line.
    if (line->find(expected) != std::string::npos) return true;
    if (next_line_only) return false;
  }
}

}  // namespace

bool run_script(const Partner& partner) {
  const char* name = partner.name.c_str();
  std::string expected;
  for (const std::string& line : partner.script) {
    // Safe on every line, as the control file's reader takes a line for script only by its first
    // character.
    const char action = line.front();
    const std::string rest = line.substr(1);
    if (action == '.') {
      forward_trace("fwd: %s > %s\n", name, rest.c_str());
      out_printf("%s\n", rest.c_str());
      // A '*' after this is skipped until a new '+' line, while '@' accepts whatever line comes
      // next.
      expected.clear();
    } else if (action == '+') {
      expected = rest;
    } else if (action == '&') {
      // The partner should have the text before the pause, not after it.
      out_flush();
      if (seconds_in(rest) > 0) proc_sleep_ms(seconds_to_ms(seconds_in(rest)));
    } else if (action == '@' || (action == '*' && !expected.empty())) {
      if (await_text(name, expected, seconds_in(rest), action == '@')) continue;
      forward_trace("fwd: %s, aborted!\n", name);
      return false;
    }
  }
  if (partner.script_ends) {
    forward_trace("fwd: %s, script done\n", name);
  } else {
    forward_trace("fwd: forward.bbs error!");
  }
  return partner.script_ends;
}

}  // namespace zorv
