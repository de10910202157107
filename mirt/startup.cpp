#include "mirt/startup.h"

#include <cstdio>

#include "mirt/daemons.h"
#include "mirt/kernel/command/line_reader.h"
#include "mirt/kernel/command/top_level.h"
#include "mirt/kernel/console/display.h"
#include "mirt/kernel/console/session.h"
#include "mirt/kernel/console/status_line.h"
#include "mirt/kernel/core/bytes.h"
#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/core/machine.h"
#include "mirt/kernel/core/process.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/pc/io.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/station.h"
#include "mirt/kernel/text/path.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/dns/lookup.h"
#include "mirt/options.h"
#include "mirt/release.h"
#include "mirt/route_files.h"
#include "mirt/script.h"
#include "mirt/services/store/store.h"
#include "mirt/shutdown.h"
#include "platform/clock.h"
#include "platform/machine.h"

namespace mirt {
namespace {

void start_daemons() {
  for (const daemon_row* row = daemon_table; row->name; ++row)
    proc_create(row->name, row->stack_words, row->body);
}

std::string prompt_text() { return strprintf("%.27s> ", host_name ? host_name->c_str() : "net"); }

/// The two standing sessions. Lines typed while the Trace session is on screen reach the command
/// interpreter too.
void sessions_start() {
  trace_session = session_create("Trace", SessionType::trace, true, false);
  command_session = session_create("cmd interpreter", SessionType::command, false, true);
  if (!trace_session || !command_session) {
    std::fputs("Too few sockets for the console\n", stderr);
    pc::power_off(1);
  }
  command_session->paging = 1;
  trace_session->input = command_session->input;
  previous_session = command_session;
}

[[noreturn]] void command_loop() {
  LineReader reader;
  for (;;) {
    if (current_session == command_session && command_session->prompt_pending) {
      sock_flush(command_session->output);
      sock_put_string(command_session->output, console_prompt);
      sock_flush(command_session->output);
      command_session->prompt_pending = 0;
    }
    const auto line = reader.next(command_session->input);
    if (!line) {
      // A read that an alert cut short is started again; a socket that is gone must not spin.
      proc_sleep_ms(ms_per_tick);
      continue;
    }
    command_parse(main_commands, *line, previous_session);
  }
}

}  // namespace

void run_node(const std::vector<std::string>& arguments) {
  const std::string script = parse_options(arguments);
  pc::time_zone_default(release::mirt4 ? "UTC-1UTC" : "GMT00");
  node_start_time = pc::now();

  interrupt_stack_fill();
  init_address_hash();
  io_startup();
  shut_down_when_asked_to_stop();
  sock_table_init();
  proc_init_main("cmdintrp");
  host_cache_init();
  sessions_start();
  proc_create("display", 512, display_process);
  // A PC would keep the screen that the program found as the Trace session's. Here that screen is the
  // terminal's, not the node's, so the Trace session is laid out afresh when it is first shown.
  start_daemons();
  print_banner();

  source_file(script);
  if (next_iface_number != 0) route_files_load();
  // Locks that a crash left would hold mail and jobs back for good.
  remove_stale_locks();

  console_prompt = prompt_text();
  console_show_prompt();
  proc_yield();
  start_up_flag = false;
  startup_core_left = heap_core_left();
  command_loop();
}

}  // namespace mirt
