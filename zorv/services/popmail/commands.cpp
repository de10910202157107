// The POP3 servers that are polled, and when.

#include "zorv/services/popmail/commands.h"

#include <list>

#include "zorv/kernel/command/setters.h"
#include "zorv/kernel/console/session.h"
#include "zorv/kernel/core/timer.h"
#include "zorv/kernel/files/log.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"
#include "zorv/net/dns/resolver.h"
#include "zorv/net/ip/host_argument.h"
#include "zorv/services/common/poll_window.h"
#include "zorv/services/popmail/popmail.h"

namespace zorv {
namespace {

// Applies to a password typed at the prompt; one given on the command line is not cut.
constexpr size_t longest_typed_password = 20;

// A row of the constant table below. Servers and running polls point to it, which is sound because
// the table lasts as long as the program.
struct PopProtocol {
  const char* name;
  int stack_words;
  void (*poll)(const PopAccount&);
};

constexpr PopProtocol popmail_protocols[] = {{"POP3", 2048, pop3_client_process}};

// The timer runs between polls and is stopped during one. Entries in the list have a protocol,
// since addserver puts a server there only after finding it.
struct pop_server {
  const PopProtocol* protocol = nullptr;
  PopAccount account;
  PollWindow window;
  timer_record timer;
  Weak<process_record> poller;
  Anchor anchor;
};

/// Newest first.
std::list<Owned<pop_server>> servers;

/// False when it is not the time for it, or there is no room.
bool start_poll(pop_server& server) {
  const PopProtocol& protocol = *server.protocol;
  // Worked out in signed 64 bits, so that a stack larger than the free heap gives a negative
  // number: 1000 - 2048 is -1048 and does not wrap to a huge value.
  if (int64_t{heap_available()} - protocol.stack_words < heap_settings.threshold) {
    if (pop_settings.trace >= 2) log_event(-1, "%s tick exit -- low memory", protocol.name);
    return false;
  }
  // No process is made outside the window. The caller starts the timer again, so the window is
  // looked at once more after a full interval.
  if (!server.window.is_open()) {
    if (pop_settings.trace >= 2)
      log_event(-1, "%s window to '%s' not open", protocol.name, server.account.host.c_str());
    return false;
  }
  // The poll has a copy of what it needs, since the server may be dropped meanwhile.
  server.poller = proc_create(protocol.name, protocol.stack_words,
                              [&protocol, account = server.account, polled = Weak(&server)] {
                                protocol.poll(account);
                                // Does nothing if the server was dropped during the poll.
                                if (polled) timer_start(polled->timer);
                              });
  return server.poller;
}

// Either the poll starts the timer when it ends, or, when no poll could be started, this does at
// once. Without that the server would not be polled again.
void pop_timer_fired(pop_server& server) {
  timer_stop(server.timer);
  if (!start_poll(server)) timer_start(server.timer);
}

std::string ask_password() {
  out_put_string("Enter POP password: ");
  // The prompt has no newline, so it is pushed out before the read waits.
  out_flush();
  const bool console = at_console();
  // Echo is switched off only for the console's own session, and must be switched on again after
  // the read.
  if (console) command_session().echo = false;
  // The whole line, or its end would be run as a command.
  std::string line;
  sock_read_line(current_process->input, line, 256);
  if (console) command_session().echo = true;
  out_put_char('\n');
  return std::string(strip_eol(line).substr(0, longest_typed_password));
}

int report_missing(const char* what) {
  out_printf("popmail: Missing %s\n", what);
  return -1;
}

// Builds the server apart from the list and adds it last, so an error on the way frees it and
// leaves the list as it was. A host that is already listed gets a further entry, for instance for
// another mailbox.
int popmail_addserver_command(Args argv) {
  auto server = heap_new_wait<pop_server>();
  server->account.host = qualify_host_name(argv[1]);
  if (!require_host(server->account.host)) return 1;

  Args rest = argv.subspan(2);
  // Returns the first word and moves rest past it. There must be one, so callers look at rest
  // beforehand.
  const auto take = [&rest] { return std::exchange(rest, rest.subspan(1))[0]; };
  const auto number_follows = [&rest] { return !rest.empty() && is_digit(rest[0][0]); };
  // A dash tells a window from an interval, as in "600 08:00-18:00 pop3". Either may be left out,
  // but the interval comes first: after a window, "600" would be read as the protocol and refused.
  if (number_follows() && rest[0].find('-') == std::string::npos) {
    timer_set_ms(server->timer, seconds_to_ms(static_cast<uint32_t>(parse_decimal(take()))));
  }
  if (number_follows()) server->window = PollWindow::parse(take());

  if (rest.empty()) return report_missing("protocol");
  const std::string protocol = take();
  for (const PopProtocol& row : popmail_protocols) {
    if (equal_nocase(protocol, row.name)) server->protocol = &row;
  }
  if (!server->protocol) {
    out_printf("unrecognized protocol '%s'\n", protocol.c_str());
    return -1;
  }
  if (rest.empty()) return report_missing("mailbox");
  server->account.mailbox = take();
  if (rest.empty()) return report_missing("username");
  server->account.user = take();
  // Asking may wait for the user; the server is not in the list yet, so no other command can drop
  // it meanwhile.
  server->account.password = rest.empty() ? ask_password() : take();

  // Takes the address of the record itself, which stays the same when its ownership moves into the
  // list below.
  server->timer.function = [record = server.get()] { pop_timer_fired(*record); };
  timer_start(server->timer);
  servers.push_front(std::move(server));
  return 0;
}

/// Says so when there is none.
pop_server* require_server(const std::string& name) {
  for (const auto& server : servers) {
    // The given name is qualified first, and then the listed host need only begin with it. Of
    // several matches the newest is taken.
    if (starts_with_nocase(server->account.host, qualify_host_name(name))) return server.get();
  }
  out_put_string("No such server enabled.\n");
  return nullptr;
}

int popmail_dropserver_command(Args argv) {
  const pop_server* dropped = require_server(argv[1]);
  if (!dropped) return 1;
  // Removes by address, so of several entries for the same host only the one found goes.
  servers.remove_if([dropped](const auto& server) { return server.get() == dropped; });
  return 0;
}

int popmail_kick_command(Args argv) {
  pop_server* server = require_server(argv[1]);
  if (!server) return 1;
  // Skipped while a poll is under way. Otherwise the kick obeys the memory and window checks too;
  // if they fail, it only starts the interval afresh.
  if (!server->poller) pop_timer_fired(*server);
  return 0;
}

int popmail_list_command(Args) {
  std::string text;
  for (const auto& server : servers) {
    // Shows the time on the timer and the whole interval in seconds, rounded down: 90500 ms is
    // shown as 90.
    text += strprintf("%-32s (%u/%u%s) %s %s\n", server->account.host.c_str(),
                      timer_read_ms(server->timer) / 1000, timer_duration_ms(server->timer) / 1000,
                      server->window.text(" ").c_str(), server->protocol->name, server->account.user.c_str());
  }
  out_put_string(text);
  return 0;
}

int popmail_lzw_command(Args argv) { return param_set_bool(pop_settings.lzw, "pop lzw", argv); }
int popmail_quiet_command(Args argv) { return param_set_bool(pop_settings.quiet, "mail quiet", argv); }
int popmail_trace_command(Args argv) { return param_set_unsigned(pop_settings.trace, "mail tracing", argv); }

// The dispatcher asks for just 2 words for addserver, which is the name and the host; the handler
// itself reports which of the later words is missing.
constexpr command_row<> popmail_commands[] = {
    {"addserver", popmail_addserver_command, as_call, 2,
     "popmail addserver <mailserver> [<seconds>] [hh:mm-hh:mm] pop3 <mailbox> <username> <password>"},
    {"dropserver", popmail_dropserver_command, as_call, 2, "popmail dropserver <mailserver>"},
    {"kick", popmail_kick_command, as_call, 2, "popmail kick <mailserver>"},
    {"list", popmail_list_command},
    {"lzw", popmail_lzw_command},
    {"quiet", popmail_quiet_command},
    {"trace", popmail_trace_command},
};

}  // namespace

int popmail_command(Args argv) { return subcommand_dispatch(popmail_commands, argv); }

}  // namespace zorv
