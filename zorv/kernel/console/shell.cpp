#include "zorv/kernel/console/shell.h"

#include "platform/console.h"
#include "platform/machine.h"
#include "platform/program.h"
#include "zorv/kernel/command/setters.h"
#include "zorv/kernel/console/commands.h"
#include "zorv/kernel/console/display.h"
#include "zorv/kernel/core/clock.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/station.h"
#include "zorv/kernel/text/text.h"

namespace zorv {
namespace {

using Kind = pc::Program::Kind;

bool multitask = false;
bool console_is_lent = false;

class LentConsole {
 public:
  LentConsole() {
    display_drain(displayed_session());
    pc::console_lend();
    console_is_lent = true;
  }
  LentConsole(const LentConsole&) = delete;
  LentConsole& operator=(const LentConsole&) = delete;
  ~LentConsole() {
    console_is_lent = false;
    pc::console_reclaim();
  }
};

int wait_running(pc::Program& program) {
  for (;;) {
    if (const auto code = program.poll()) return *code;
    proc_sleep_ms(1);
  }
}

int wait_frozen(pc::Program& program) {
  const bool watched = watchdog_is_on();
  watchdog_switch(false);
  const int code = program.wait();
  watchdog_switch(watched);
  return code;
}

bool is_console_process() { return current_process == &main_process(); }

/// The node's screen is about to cover what the program has printed.
void let_operator_read() {
  constexpr uint32_t reading_time_ms = 3000;
  if (!pc::console_is_terminal() || !is_console_process() || !station.started || station.shutting_down)
    return;
  proc_sleep_ms(1);  // the clock has stood still if the node has
  const uint32_t start = msclock();
  while (!pc::console_peek_key() && msclock() - start < reading_time_ms) proc_sleep_ms(1);
}

int run_program(const std::vector<std::string>& words, Kind kind) {
  const LentConsole lent;
  auto program = pc::Program::start(words, kind);
  if (!program) return -1;
  const int code = multitask ? wait_running(*program) : wait_frozen(*program);
  program.reset();
  if (kind == Kind::ordinary || words.size() > 1) let_operator_read();
  return code;
}

/// Runs the program with the words after the first. Returns its exit code, or -1.
int shell_run(const std::string& program, Args argv, Kind kind) {
  if (!at_console() || console_is_lent) return 0;
  if (multitask && heap_settings.minheap != 0 && !HeapBytes(heap_malloc(heap_settings.minheap))) {
    out_put_string("No space!!\n");
    return -1;
  }
  std::vector<std::string> words(argv.begin(), argv.end());
  words[0] = program;
  const int code = run_program(words, kind);
  run_after_shell_hooks();
  return code;
}

}  // namespace

bool shell_has_console() { return console_is_lent; }

int shell_command(Args argv) {
  if (argv.size() == 1 && !is_console_process()) {
    out_put_string("Shell command without args rejected!\n");
    return -1;
  }
  if (argv.size() > 1 && !equal_nocase(argv[1], "/c"))
    return shell_run(argv[1], argv.subspan(1), Kind::ordinary);
  return shell_run(pc::environment("COMSPEC").value_or("COMMAND.COM"), argv, Kind::command_interpreter);
}

int mail_command(Args argv) {
  if (!is_console_process()) {
    out_put_string("Mail command allowed only from console!\n");
    return -1;
  }
  return shell_run(pc::environment("MAILER").value_or("mail"), argv, Kind::ordinary);
}

int multitask_command(Args argv) { return param_set_bool(multitask, "Multitasking DOS Shell ", argv); }

}  // namespace zorv
