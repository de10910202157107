#include "zorv/startup.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/machine.h"
#include "zorv/kernel/command/script.h"
#include "zorv/kernel/console/console_loop.h"
#include "zorv/kernel/console/display.h"
#include "zorv/kernel/console/session.h"
#include "zorv/kernel/core/clock.h"
#include "zorv/kernel/files/directory.h"
#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/files/log.h"
#include "zorv/kernel/files/paths.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/station.h"
#include "zorv/kernel/trace/trace.h"
#include "zorv/options.h"
#include "zorv/services/news/news.h"
#include "zorv/services/store/recovery.h"
#include "zorv/shutdown.h"

namespace zorv {
namespace {

void open_console(const StartOptions& options) {
  pc::console_open();
  // One at a time, so that a size that is refused does not take the other with it.
  if (options.rows) pc::screen_resize({*options.rows, pc::screen_size().columns});
  if (options.columns) pc::screen_resize({pc::screen_size().rows, *options.columns});
}

void io_startup() {
  hook_timer_tick();
  shut_down_when_asked_to_stop();
  make_standard_directories();
}

void run_startup_script(const StartOptions& options) {
  const std::string path = options.script.value_or(paths.Startup);
  pc::File script = fopen_guarded(path, "rt");
  if (!script) {
    out_printf("Can't read %s: %s\n", path.c_str(), std::strerror(errno));
    return;
  }
  ScriptHooks hooks;
  hooks.on_failure = [&](const std::string& line, int) {
    report_failed_line(line);
    if (options.pause_on_error) wait_for_enter();
  };
  if (options.confirm_lines) hooks.confirm = [] { return console_confirm("Execute cmd ?"); };
  run_script(script, hooks);
}

void check_spool(const StartOptions& options) {
  if (options.index_check != IndexCheck::skip) check_all_indexes(options.index_check == IndexCheck::rebuild);
  if (!options.remove_stale_locks) return;
  remove_stale_locks();
  release_news_locks();
  if (!news_settings.spool.empty()) remove_stale_area_locks(news_settings.spool);
}

}  // namespace

void make_standard_directories() {
  for (const std::string& directory :
       {paths.LogsDir, paths.Fdir, paths.Spoolqdir, paths.Mailspool, paths.Mailqdir, paths.Routeqdir,
        paths.Helpdir, paths.Signature, paths.Newsdir}) {
    pc::make_directory(directory);
  }
  // The variable is often the host's own, such as /tmp/user/1000, of which the drive has no part yet.
  if (const auto temporary = pc::environment("TMP")) make_parent_directories(*temporary + '/');
}

void run_node(std::span<const std::string> command_line) {
  station.start_time = pc::now();
  std::srand(static_cast<unsigned>(station.start_time));
  const StartOptions options = parse_options(command_line);

  open_console(options);
  io_startup();
  proc_init_main("cmdintrp");
  const bool stdout_opened = trace_open_console();
  sessions_start(options.trace_session);
  trace_settings.to_session = trace_session() != nullptr;
  // Until the Command session exists there is nowhere to say it.
  if (!stdout_opened) out_put_string("Error: stdout socket can not be opened!\n");
  proc_create("display", 250, display_process);
  out_printf("ZORV version %s\n%s", version_text, banner_text);
  start_daemons();

  run_startup_script(options);
  log_event(-1, "ZORV %s was started (availmem=%u)", version_text, heap_available());
  check_spool(options);

  station.started = true;
  console_loop();
}

}  // namespace zorv
