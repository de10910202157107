#include "mirt/shutdown.h"

#include <optional>

#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/core/process.h"
#include "mirt/kernel/files/log.h"
#include "mirt/kernel/files/paths.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/pc/io.h"
#include "mirt/kernel/text/text.h"
#include "mirt/kernel/trace/trace.h"
#include "mirt/net/tcp/tcp.h"
#include "mirt/release.h"
#include "mirt/script.h"
#include "platform/clock.h"
#include "platform/machine.h"

namespace mirt {
namespace {

/// Passes of the scheduler for the resets and other queued output to leave.
constexpr int farewell_yields = 300;

/// The code that the first caller asked for, and the process that is carrying it out.
std::optional<int> ending;
Weak<process_record> closer;

/// The fatal end waits for nothing.
[[noreturn]] void end_at_once(int code) {
  const NoWait at_once;
  io_shutdown();
  pc::power_off(code);
}

[[noreturn]] void take_down() {
  const int code = *ending;
  if (code > 250) end_at_once(code);
  tcp_abort_all();
  for (int pass = 0; pass < farewell_yields; ++pass) proc_yield();
  close_trace_outputs();
  log_event(-1, "Shutdown %s", format_ctime(pc::now()).c_str());
  const NoWait to_the_end;
  iface_detach_all();
  io_shutdown();
  pc::power_off(0);
}

/// A node whose heap is full must still stop when it is told to.
constexpr int uncharged_stack = 0;

/// Runs in the timer process, which must not wait; when there is no process to be had it tries again at
/// the next tick.
void start_shutdown_process();
timer_record stop_timer(start_shutdown_process);

void start_shutdown_process() {
  if (!proc_create("shutdown", uncharged_stack, [] { exit_command(ending.value_or(0)); })) {
    timer_start_ms(stop_timer, 1);
  }
}

/// The on-exit script can stop the very server that asked for the shut-down. Another process then finishes.
struct Understudy {
  Understudy() = default;
  Understudy(const Understudy&) = delete;
  Understudy& operator=(const Understudy&) = delete;
  ~Understudy() { timer_start_ms(stop_timer, 1); }
};

}  // namespace

void exit_command(int code) {
  if (ending) {
    // Here the program cannot return into the shut-down that it is in, so it ends as that one would.
    if (closer.get() == current_process) end_at_once(*ending);
    while (closer) proc_wait_event(&ending);
    closer = current_process;
    take_down();
  }
  ending = code;
  closer = current_process;
  const Understudy understudy;
  if constexpr (!release::mirt4) source_file(node_path(NodePath::onexit));
  take_down();
}

int exit_command(Args) {
  if (ending && closer.get() == current_process) return 0;
  exit_command(0);
}

void shut_down_when_asked_to_stop() {
  pc::set_stop_handler([] { timer_start_ms(stop_timer, 1); });
}

}  // namespace mirt
