#include "zorv/shutdown.h"

#include "platform/console.h"
#include "platform/machine.h"
#include "zorv/kernel/command/script.h"
#include "zorv/kernel/console/commands.h"
#include "zorv/kernel/console/console_loop.h"
#include "zorv/kernel/console/display.h"
#include "zorv/kernel/core/clock.h"
#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/files/log.h"
#include "zorv/kernel/files/paths.h"
#include "zorv/kernel/iface/iface.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/station.h"
#include "zorv/kernel/text/text.h"
#include "zorv/kernel/trace/trace.h"
#include "zorv/net/dns/resolver.h"
#include "zorv/net/tcp/tcp.h"

namespace zorv {
namespace {

/// For queued output and the domain file's rewrite.
constexpr uint32_t grace_ms = 3000;

struct Ending {
  bool reboot;
  int exit_code;
};

/// What the first caller asked for, and the process that is carrying it out.
std::optional<Ending> ending;
Weak<process_record> closer;

/// Output for a session that is hidden, or held at "--More--", would soon make its writer wait for ever.
void free_the_console() {
  session_entry& console = command_session();
  session_visit(console);
  console.flow = false;
  display_drain(console);
}

void run_exit_script() {
  pc::File script = fopen_guarded(paths.Onexit, "rt");
  if (script) run_script(script, {[](const std::string& line, int) { report_failed_line(line); }});
}

void io_shutdown() {
  while (interfaces().front().get() != &loopback_iface()) iface_detach(*interfaces().front());
  unhook_timer_tick();
}

[[noreturn]] void take_down() {
  station.shutting_down = true;
  tcp_abort_all();
  dfile_hurry_update();
  for (Alarm grace(grace_ms); timer_running(current_process->alarm);) proc_wait_event(&ending);
  close_trace_outputs();
  log_event(-1, "ZORV %s was stopped (%d)", version_text, ending->exit_code);

  const NoWait to_the_end;
  io_shutdown();
  display_drain(displayed_session());
  pc::console_flush();
  if (ending->reboot) pc::reboot();
  pc::power_off(ending->exit_code);
}

/// A node whose heap is full must still stop when it is told to.
constexpr int uncharged_stack = 0;

/// Runs in the timer process. When the host has no stack to give it tries again at the next tick.
void start_shutdown_process();
timer_record stop_timer(start_shutdown_process);

void start_shutdown_process() {
  if (closer) return;
  const auto body = [] {
    if (ending && !closer) {
      closer = current_process;
      take_down();
    }
    shutdown_system(false, 0);
  };
  if (!proc_create("shutdown", uncharged_stack, body)) timer_start_ms(stop_timer, 1);
}

/// The on-exit script can stop the very server that asked for the shut-down. Another process then finishes.
struct Understudy {
  ~Understudy() { timer_start_ms(stop_timer, 1); }
};

}  // namespace

void shutdown_system(bool reboot, int exit_code) {
  if (current_process == closer) return;
  while (ending) proc_wait_event(&closer);

  ending = {reboot, exit_code};
  closer = current_process;
  const Understudy understudy;
  // The memory that the script's output would wait for may never come back.
  if (heap_is_low()) current_process->essential = true;
  free_the_console();
  run_exit_script();
  take_down();
}

void shut_down_when_asked_to_stop() {
  pc::set_stop_handler([] { timer_start_ms(stop_timer, 1); });
}

int exit_command(Args argv) {
  if (current_process == closer) return 0;
  const int code = argv.size() == 2 ? parse_decimal(argv[1]) : 0;
  if (!starts_with_nocase(current_process->name, "at ")) {
    if (!at_console()) return -2;
    if (!console_confirm("Are you sure? ")) return 0;
    out_printf("ZORV Exiting - Uptime => %s\n", format_duration(static_cast<int32_t>(secclock())).c_str());
  }
  shutdown_system(false, code);
  return 0;
}

}  // namespace zorv
