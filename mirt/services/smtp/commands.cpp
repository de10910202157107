#include "mirt/kernel/command/setters.h"
#include "mirt/kernel/files/file_open.h"
#include "mirt/kernel/files/paths.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/dns/lookup.h"
#include "mirt/net/ip/address.h"
#include "mirt/services/smtp/smtp.h"
#include "platform/clock.h"

namespace mirt {
namespace {

int batch_command(Args argv) { return param_set_bool(smtp_settings.batch, "SMTP batching", argv); }
int lzw_command(Args argv) { return param_set_bool(smtp_settings.lzw, "SMTP lzw", argv); }
int maxclient_command(Args argv) { return param_set_unsigned(smtp_settings.maxclient, "SMTP maxcli", argv); }
int quiet_command(Args argv) { return param_set_ranged(smtp_settings.quiet, "SMTP quiet", argv, 0, 3); }
int trace_command(Args argv) { return param_set_bool(smtp_settings.trace, "SMTP tracing", argv); }

int delete_command(Args argv) {
  const std::string& number = argv[1];
  const std::string directory = node_path(NodePath::mqueue);
  if (is_locked(directory, number)) {
    out_put_string("Warning, the job is locked by SMTP. Remove (y/n)? ");
    out_flush();
    const int answer = sock_get_char(current_process->input);
    out_put_string("\n");
    if (answer != 'y') return 0;
    unlock_file(directory, number);
  }
  if (!pc::remove_file(queue_file_name(number, "wrk"))) {
    out_printf("Job id %s not found\n", number.c_str());
    return 1;
  }
  pc::remove_file(queue_file_name(number, "txt"));
  return 0;
}

int gateway_command(Args argv) {
  if (argv.size() < 2) {
    out_printf("SMTP gateway: %s\n", format_address(smtp_settings.gateway).c_str());
    return 0;
  }
  const uint32_t address = lookup_host_address(argv[1]);
  if (address == 0) {
    out_printf("Unknown host %s\n", argv[1].c_str());
    return 1;
  }
  smtp_settings.gateway = address;
  return 0;
}

int kick_command(Args argv) {
  uint32_t target = 0;
  if (argv.size() > 1) {
    target = lookup_host_address(argv[1]);
    if (target == 0) {
      out_printf("Unknown host %s\n", argv[1].c_str());
      return 1;
    }
  }
  return smtp_daemon(target);
}

int list_command(Args) {
  out_put_string("S     Job    Size Date  Time  Host             From\n");
  const std::string directory = node_path(NodePath::mqueue);
  for (const pc::FileInfo& entry : pc::find_files(node_path(NodePath::mqueue_jobs))) {
    const std::string number = entry.name.substr(0, entry.name.find('.'));
    pc::File work = open_file_logged(queue_file_name(number, "wrk"), "r", 0, true);
    if (!work) continue;
    const auto text = pc::file_info(queue_file_name(number, "txt"));
    const std::tm when = pc::local_time(text ? text->modified : 0);
    const QueueJob job = read_queue_job(work);
    out_printf("%c %7s %7ld %02d/%02d %02d:%02d %-16.16s %s\n", is_locked(directory, number) ? 'L' : ' ',
               number.c_str(), static_cast<long>(text ? text->size : 0), when.tm_mon + 1, when.tm_mday,
               when.tm_hour, when.tm_min, job.host.c_str(), job.sender.c_str());
    for (const std::string& recipient : job.recipients) out_printf("   To: %s\n", recipient.c_str());
  }
  return 0;
}

int mode_command(Args argv) {
  if (argv.size() < 2) {
    out_printf("SMTP mode: %s\n", smtp_settings.queue_mode ? "queue" : "route");
    return 0;
  }
  switch (argv[1].empty() ? 0 : argv[1][0]) {
    case 'q':
    case 'Q': smtp_settings.queue_mode = true; return 0;
    case 'r':
    case 'R': smtp_settings.queue_mode = false; return 0;
    default: out_put_string("Usage: smtp mode [queue|route]\n"); return 1;
  }
}

void run_queue_in_own_process() {
  proc_create("SMTP daemon", 2048, [] { smtp_daemon(0); });
}

int timer_command(Args argv) {
  if (argv.size() < 2) {
    out_printf("SMTP timer %lu/%lu s\n", static_cast<unsigned long>(timer_read_ms(smtp_queue_timer) / 1000),
               static_cast<unsigned long>(timer_duration_ms(smtp_queue_timer) / 1000));
    return 0;
  }
  timer_stop(smtp_queue_timer);
  // The queue runner waits for name look-ups, which the timer process cannot.
  smtp_queue_timer.function = run_queue_in_own_process;
  timer_set_ms(smtp_queue_timer, static_cast<uint32_t>(string_to_long(argv[1])) * 1000);
  if (timer_duration_ms(smtp_queue_timer) != 0) timer_start(smtp_queue_timer);
  return 0;
}

constexpr command_row<> smtp_commands[] = {
    {"batch", batch_command},         {"delete", delete_command, as_call, 2, "smtp delete <jobnumber>"},
    {"gateway", gateway_command},     {"kick", kick_command},
    {"list", list_command},           {"lzw", lzw_command},
    {"maxclient", maxclient_command}, {"mode", mode_command},
    {"quiet", quiet_command},         {"timer", timer_command},
    {"trace", trace_command},         {nullptr},
};

}  // namespace

int smtp_command(Args argv) { return subcommand_dispatch(smtp_commands, argv); }

}  // namespace mirt
