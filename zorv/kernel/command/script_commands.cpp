// The commands that scripts are made with.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "zorv/kernel/command/commands.h"
#include "zorv/kernel/command/script.h"
#include "zorv/kernel/core/process.h"
#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"

namespace zorv {
namespace {

constexpr size_t deepest_nesting = 16;
constexpr uint32_t longest_pause = UINT32_MAX / 1000;

/// A process is in here once for each file that it is running.
std::multiset<const process_record*> sourcing;

class Nesting {
 public:
  Nesting() = default;
  Nesting(const Nesting&) = delete;
  ~Nesting() { sourcing.erase(entry_); }

 private:
  decltype(sourcing)::iterator entry_ = sourcing.insert(current_process);
};

}  // namespace

int source_command(Args argv) {
  if (sourcing.count(current_process) >= deepest_nesting) return 1;
  const Nesting nesting;
  const std::string& name = argv[1];
  pc::File script = fopen_guarded(name, "r");
  if (!script) {
    out_printf("Can't read %s: %s\n", name.c_str(), std::strerror(errno));
    return 1;
  }
  const auto report = [&](const std::string& line, int number) {
    out_printf("*** file \"%s\", line %d: %s\n", name.c_str(), number, line.c_str());
  };
  run_script(script, {.on_failure = report});
  return 0;
}

int remark_command(Args argv) {
  std::string text;
  for (size_t i = 1; i < argv.size(); ++i) text += i > 1 ? ' ' + argv[i] : argv[i];
  out_put_string(text + '\n');
  return 0;
}

int pause_command(Args argv) {
  const int32_t seconds = argv.size() > 1 ? parse_decimal(argv[1]) : 0;
  if (seconds > 0) proc_sleep_ms(std::min(static_cast<uint32_t>(seconds), longest_pause) * 1000);
  return 0;
}

}  // namespace zorv
