#include "zorv/kernel/command/script.h"

#include "zorv/kernel/command/top_level.h"
#include "zorv/kernel/socket/stream.h"

namespace zorv {
namespace {

/// The rest of a line that is too long is dropped, or the tail of a comment would run as a command.
std::optional<std::string> read_script_line(pc::File& script) {
  constexpr size_t longest_line = 511;
  auto line = script.read_line(longest_line);
  if (!line || line->size() < longest_line || line->ends_with('\n')) return line;
  for (int c = script.get(); c != '\n' && c != -1;) c = script.get();
  return *line + '\n';
}

}  // namespace

void run_script(pc::File& script, const ScriptHooks& hooks) {
  for (int number = 1; const auto line = read_script_line(script); ++number) {
    if (echo_scripts) out_put_string(*line);
    if (hooks.confirm && !hooks.confirm()) continue;
    if (run_command(*line) != 0) hooks.on_failure(*line, number);
  }
}

void report_failed_line(const std::string& line) { out_printf("input line: %s", line.c_str()); }

}  // namespace zorv
