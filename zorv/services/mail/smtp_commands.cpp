#include <cerrno>
#include <cstring>

#include "platform/clock.h"
#include "zorv/kernel/command/setters.h"
#include "zorv/kernel/console/session.h"
#include "zorv/kernel/core/timer.h"
#include "zorv/kernel/files/paths.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/socket/tcp_server.h"
#include "zorv/net/ip/address.h"
#include "zorv/net/ip/host_argument.h"
#include "zorv/services/common/port_argument.h"
#include "zorv/services/mail/commands.h"
#include "zorv/services/mail/forwarder.h"
#include "zorv/services/mail/job.h"
#include "zorv/services/mail/server.h"
#include "zorv/services/mail/settings.h"
#include "zorv/services/store/delivery.h"
#include "zorv/services/store/queue.h"

namespace zorv {
namespace {

constexpr int server_stack_words = 2048;

int gateway_command(Args argv) {
  if (argv.size() < 2) {
    out_printf("%s\n", format_address(smtp_settings.gateway).c_str());
    return 0;
  }
  const auto address = equal_nocase(argv[1], "none") ? 0u : require_host(argv[1]);
  if (!address) return 1;
  smtp_settings.gateway = *address;
  return 0;
}

int kick_command(Args argv) {
  const auto target = argv.size() < 2 ? 0u : require_host(argv[1]);
  if (!target) return 1;
  start_smtp_forwarder(*target);
  return 0;
}

int ask_one_key(const char* question) {
  const bool console = at_console();
  if (console) session_set_raw(command_session(), true);
  const int key = wait_for_enter(question);
  if (console) session_set_raw(command_session(), false);
  return key;
}

int kill_command(Args argv) {
  const std::string& name = argv[1];
  if (is_locked(paths.Mailqdir, name)) {
    if (ask_one_key("Warning, job is locked by SMTP. Remove (y/n)? ") != 'y') return 0;
    unlock_file(paths.Mailqdir, name);
  }
  if (!remove_job(name)) out_printf("Job id %s not found\n", name.c_str());
  return 0;
}

std::string job_listing(const std::string& name) {
  const auto job = read_job(name);
  if (!job) {
    const char* reason = std::strerror(errno);
    return strprintf("Can't open %s: %s\n", job_path(name, "wrk").c_str(), reason);
  }
  const pc::FileInfo message = pc::file_info(job_path(name, "txt")).value_or(pc::FileInfo{});
  const std::tm time = pc::local_time(message.modified);
  std::string text = strprintf(
      "%c %5s %6ld %02d/%02d %02d:%02d %-20s %s\n  To:", is_locked(paths.Mailqdir, name) ? 'L' : ' ',
      name.c_str(), static_cast<long>(message.size), time.tm_mon + 1, time.tm_mday, time.tm_hour, time.tm_min,
      job->host.c_str(), job->sender.c_str());
  for (auto to = job->recipients.rbegin(); to != job->recipients.rend(); ++to) text += ' ' + to->address;
  return text + '\n';
}

int list_command(Args) {
  const PagedOutput paged;
  out_put_string("S   Job   Size Date  Time  Host                 From\n");
  for (const std::string& name : queued_job_names()) {
    out_put_string(job_listing(name));
    proc_yield();
  }
  return 0;
}

int mode_command(Args argv) {
  if (argv.size() < 2)
    out_printf("smtp mode: %s\n", delivery_settings.queue_mode ? "queue" : "route");
  else if (argv[1].starts_with('q') || argv[1].starts_with('r'))
    delivery_settings.queue_mode = argv[1].starts_with('q');
  else
    out_put_string("Usage: smtp mode [queue | route]\n");
  return 0;
}

int timer_command(Args argv) {
  timer_record& timer = smtp_queue_timer();
  if (argv.size() < 2)
    out_printf("smtp timer = %lu/%lu\n", timer_read_ms(timer) / 1000UL, timer_duration_ms(timer) / 1000UL);
  else
    timer_start_ms(timer, seconds_to_ms(static_cast<uint32_t>(parse_decimal(argv[1]))));
  return 0;
}

constexpr command_row<> smtp_commands[] = {
    {"batch", +[](Args argv) { return param_set_bool(smtp_settings.batch, "SMTP batching", argv); }},
    {"dtimeout",
     +[](Args argv) { return param_set_unsigned(smtp_settings.dtimeout, "Delivery timeout (hours)", argv); }},
    {"gateway", gateway_command},
    {"kick", kick_command},
    {"kill", kill_command, as_call, 2, "kill <jobnumber>"},
    {"list", list_command},
    {"maxclients",
     +[](Args argv) { return param_set_unsigned(smtp_settings.maxclients, "Max clients", argv); }},
    {"maxservers",
     +[](Args argv) { return param_set_unsigned(smtp_settings.maxservers, "Max servers", argv); }},
    {"mode", mode_command},
    {"quiet", +[](Args argv) { return param_set_bool(delivery_settings.quiet, "SMTP quiet", argv); }},
    {"reclzw", +[](Args argv) { return param_set_bool(smtp_settings.reclzw, "SMTP recv lzw", argv); }},
    {"sendlzw", +[](Args argv) { return param_set_bool(smtp_settings.sendlzw, "SMTP send lzw", argv); }},
    {"tdisc", +[](Args argv) { return param_set_long(smtp_settings.tdisc, "Server tdisc (sec)", argv); }},
    {"timer", timer_command},
    {"trace", +[](Args argv) { return param_set_long(delivery_settings.trace, "SMTP tracing", argv); }},
    {"t4", +[](Args argv) { return param_set_long(smtp_settings.t4, "SMTP T4", argv); }},
    {"usemx", +[](Args argv) { return param_set_bool(smtp_settings.usemx, "MX records used", argv); }},
};

}  // namespace

int smtp_command(Args argv) { return subcommand_dispatch(smtp_commands, argv); }

int smtp_start_command(Args argv) {
  return tcp_server_start(port_argument(argv, smtp_port), "SMTP Server", smtp_server, server_stack_words);
}

int smtp_stop_command(Args argv) { return tcp_server_stop(port_argument(argv, smtp_port)); }

}  // namespace zorv
