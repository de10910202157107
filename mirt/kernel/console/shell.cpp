#include "mirt/kernel/console/shell.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mirt/kernel/command/setters.h"
#include "mirt/kernel/console/commands.h"
#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/core/machine.h"
#include "mirt/kernel/text/text.h"
#include "platform/console.h"
#include "platform/machine.h"
#include "platform/program.h"
#include "platform/screen.h"

namespace mirt {

bool swap_setting = false;

namespace {

using Kind = pc::Program::Kind;

constexpr const char* command_interpreter = "COMMAND.COM";

/// The command tail of the "/c" form had a buffer of 256 bytes, its NUL included.
constexpr size_t tail_limit = 255;

/// The program's exit status, or -1 when it could not be started.
int run_child(std::vector<std::string> words, Kind kind) {
  const auto program = pc::Program::start(std::move(words), kind);
  return program ? program->wait() : -1;
}

/// As the C library's command execution runs a command line: the shell itself, or the line given to it.
int run_command_line(const std::string& line) {
  if (equal_nocase(line, command_interpreter)) return run_child({line}, Kind::command_interpreter);
  return run_child({command_interpreter, "/c", line}, Kind::command_interpreter);
}

/// The "/c" form: the words after the program's, each followed by a blank. An interpreter takes them as
/// one command line; another program gets them as its words, as a C program would split its tail.
int run_with_tail(const std::string& program, bool is_interpreter, Args words) {
  std::string line;
  for (const std::string& word : words) line += word + " ";
  if (line.size() + 3 > tail_limit) return -1;
  if (is_interpreter) return run_child({program, "/c", line}, Kind::command_interpreter);
  std::vector<std::string> child{program, "/c"};
  child.insert(child.end(), words.begin(), words.end());
  return run_child(std::move(child), Kind::ordinary);
}

}  // namespace

bool shell_io_suspend(shell_io_state& state) {
  const std::span<pc::Cell> cells = pc::screen_cells();
  state.screen.reset(heap_alloc(cells.size_bytes()));
  if (!state.screen) return false;
  std::memcpy(state.screen.get(), cells.data(), cells.size_bytes());

  state.swapping = swap_setting && multitasker_kind == multitasker::none;
  for (const shell_io_hook& hook : shell_io_hooks)
    if (state.swapping || !hook.only_when_swapping) hook.stop();
  clock_unhook_tick();
  pc::console_lend();
  return true;
}

void shell_io_resume(shell_io_state& state) {
  pc::console_reclaim();
  const std::span<pc::Cell> cells = pc::screen_cells();
  std::memcpy(cells.data(), state.screen.get(), cells.size_bytes());
  state.screen.reset();
  clock_hook_tick();
  for (auto hook = shell_io_hooks.rbegin(); hook != shell_io_hooks.rend(); ++hook)
    if (state.swapping || !hook->only_when_swapping) hook->start();
}

int shell_run(const char* variable, const char* default_program, Args argv) {
  const std::string program = pc::environment(variable).value_or(default_program);
  shell_io_state state;
  if (!shell_io_suspend(state)) return 1;
  int result = 0;
  if (argv.size() < 2) {
    const int status = run_command_line(program);
    if (!state.swapping) result = status;
  } else if (!state.swapping) {
    result = run_child({argv.begin() + 1, argv.end()}, Kind::ordinary);
  } else {
    run_with_tail(program, std::strcmp(variable, "COMSPEC") == 0, argv.subspan(1));
  }
  shell_io_resume(state);
  return result;
}

int shell_command(Args argv) { return shell_run("COMSPEC", "COMMAND.COM", argv); }

int mail_command(Args argv) {
  const int result = shell_run("MAILER", "mail", argv);
  mailer_finished();
  return result;
}

int swap_command(Args argv) { return param_set_bool(swap_setting, "EMS/XMS/FILE swapping", argv); }

}  // namespace mirt
