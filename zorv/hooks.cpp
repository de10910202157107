// What the kernel calls in the layers above it.

#include "zorv/kernel/core/hooks.h"

#include "zorv/kernel/console/display.h"
#include "zorv/kernel/console/shell.h"
#include "zorv/kernel/core/packet.h"
#include "zorv/kernel/core/process.h"
#include "zorv/kernel/files/log.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/net/serial/asy.h"
#include "zorv/services/store/recovery.h"

namespace zorv {

void run_tick_hooks() {
  interrupt_pool_refill();
  asy_tick_poll();
}

void run_console_flush() {
  display_flush();
  proc_yield();
}

void run_kill_hooks(process_record& process) { sock_abort_owned(process); }

// Another program may have changed the mail files while the shell ran.
void run_after_shell_hooks() { check_all_indexes(false); }

void kernel_warn(const std::string& line) {
  // Stays in force until the return, so that the output below does not wait.
  const NoWait keep_running;
  sock_put_string(main_process().output, line + "\n");
}

void kernel_log(const std::string& line) {
  const NoWait keep_running;
  // The "%s" keeps a percent sign in the line from being taken for a format.
  log_event(-1, "%s", line.c_str());
}

}  // namespace zorv
