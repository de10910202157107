#include "zorv/kernel/command/script.h"

#include "zorv/kernel/command/top_level.h"
#include "zorv/kernel/socket/stream.h"

namespace zorv {

void run_script(pc::File& script, const ScriptHooks& hooks) {
  constexpr size_t longest_line = 511;
  for (int number = 1; const auto line = script.read_line(longest_line); ++number) {
    if (echo_scripts) out_put_string(*line);
    if (hooks.confirm && !hooks.confirm()) continue;
    if (run_command(*line) != 0) hooks.on_failure(*line, number);
  }
}

void report_failed_line(const std::string& line) { out_printf("input line: %s", line.c_str()); }

}  // namespace zorv
