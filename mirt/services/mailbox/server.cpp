// A mailbox user's visit: the two listeners, one for AX.25 links to the node's call and one for telnet,
// and the "mbox" process of each user, with the login, the greeting and the command loop.

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "mirt/kernel/core/timer.h"
#include "mirt/kernel/files/log.h"
#include "mirt/kernel/files/paths.h"
#include "mirt/kernel/socket/listener.h"
#include "mirt/kernel/socket/record.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/socket/transfer.h"
#include "mirt/kernel/station.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/ax25/address.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/tcp/tcp.h"
#include "mirt/release.h"
#include "mirt/services/areas/areas.h"
#include "mirt/services/mailbox/mailbox.h"
#include "mirt/services/mailbox/mbox_process.h"
#include "mirt/services/mailbox/user_commands.h"
#include "mirt/services/store/store.h"
#include "mirt/services/users/users.h"
#include "platform/clock.h"

namespace mirt {
namespace {

constexpr int listener_clone = 1;
constexpr int mbox_stack_words = 2048;
constexpr uint16_t telnet_port = 23;

server_listener telnet_listener;
server_listener ax25_listener;

void serve_telnet(Socket user) { mailbox_server(std::move(user), mbox_kind_telnet); }
// The station's first line is left for its "mbox" process, so that no caller holds up the next.
void serve_ax25(Socket user) { mailbox_server(std::move(user), mbox_kind_ax25); }

constexpr int most_bad_commands = 5;
constexpr size_t first_line_size = 80;
constexpr int default_escape = 24;  // Ctrl-X

/// What the command handlers give back.
constexpr int handler_refused = -3;
constexpr int handler_end_session = -2;
constexpr int handler_bad_command = -1;
constexpr int handler_bad_syntax = 1;
constexpr int handler_forwarding_done = 2;

constexpr const char* node_identifier = "[MIRT-H$]\n";
constexpr const char* system_text = "'s TCP/IP system.";

void send_help_file(const char* name) {
  pc::File file = pc::open(node_path(NodePath::help) + "/" + name, "r");
  if (!file) return;
  send_file_over_socket(file, current_process->output, false, 0);
}

bool help_file_exists(const char* name) {
  return pc::file_info(node_path(NodePath::help) + "/" + name).has_value();
}

void greet(const mbox_session& record, bool partner) {
  const std::string host = host_text();
  const int s = record.socket;
  if constexpr (release::mirt4) {
    out_printf("%s%s TCP/IP system.", node_identifier, host.c_str());
    if (help_file_exists("host.hlp")) {
      out_put_string("\n");
      send_help_file("host.hlp");
    } else {
      out_put_string(" '?' for help.\n");
    }
    out_printf("%s\n", mbox_motd.c_str());
    return;
  }
  if (partner) {
    out_printf("%s %s\n", host.c_str(), system_text);
    sock_flush(s);
    proc_sleep_ms(3000);
    out_put_string(node_identifier);
    sock_flush(s);
    proc_sleep_ms(4000);
    return;
  }
  out_printf("Welcome %s at %s %s Currently %d user%s\n", record.name.c_str(), host.c_str(), system_text,
             mailbox_user_count, mailbox_user_count == 1 ? "" : "s");
  if (help_file_exists("host.hlp")) {
    out_put_string("\n");
    send_help_file("host.hlp");
  } else {
    out_put_string("Type '?' for help.\n");
  }
  out_printf("%s\n", mbox_motd.c_str());
  out_printf("Login at %s\n", format_mail_date(pc::now()).c_str());
  out_printf("Prog. runtime: %s  (%lu Byte coreleft)\n\n",
             format_duration(static_cast<int32_t>(pc::now() - node_start_time)).c_str(),
             static_cast<unsigned long>(heap_core_left()));
}

void prompt(const mbox_session& record, const std::string& node, bool newline) {
  out_printf(newline ? "(%s) %s de %s>\n" : "(%s) %s de %s>", record.area_label.c_str(),
             to_upper(record.name).c_str(), node.c_str());
}

/// Frees the record however the process ends.
struct RecordOwner {
  mbox_session* record;
  ~RecordOwner() { free_mbox_session(record); }
};

/// The type letter of a command line, which its place in the line gives up to a blank: sp, lb, du,
/// and the letter after the '[' of a system identifier. A blank when there is none.
char take_type_letter(std::string& line) {
  const bool typed = line.size() >= 2 && std::string_view("slrd[").find(line[0]) != std::string_view::npos &&
                     (line[0] == '[' || line.size() == 2 || is_space(line[2]));
  if (!typed) return ' ';
  const char letter = to_upper(line[1]);
  line[1] = ' ';
  return letter;
}

/// A line of digits alone reads that message; any other runs its command.
int run_command(mbox_session& record, const std::string& line) {
  const auto words = split_command_line(line);
  if (!line.empty() && std::all_of(line.begin(), line.end(), [](char c) { return is_digit(c); })) {
    const std::array<std::string, 2> read{"read", line};
    return area_read_command(read, &record);
  }
  // An empty line is only for a row with an empty name.
  if (words && !words->empty() && words->front().empty() && mbox_user_commands[0].name[0] != '\0') return 0;
  return command_parse(mbox_user_commands, line, &record);
}

/// What a command's result is to the loop that read the line. The sixth bad command in a row ends the
/// session.
line_result line_result_of(mbox_session& record, int result) {
  switch (result) {
    case handler_refused:
      out_put_string("Permission denied\n");
      record.bad_commands = 0;
      return line_result::done;
    case handler_end_session: return line_result::end_session;
    case handler_bad_command:
      if (record.bad_commands >= most_bad_commands) return line_result::end_session;
      ++record.bad_commands;
      return line_result::bad_command;
    case handler_bad_syntax: record.bad_commands = 0; return line_result::bad_syntax;
    case handler_forwarding_done: record.bad_commands = 0; return line_result::forwarding_done;
    default: record.bad_commands = 0; return line_result::done;
  }
}

/// After each command: the new mail note, the area's news and the prompt.
void after_command(mbox_session& record, const std::string& node) {
  if (!(record.sid_flags & sid_mailbox) && own_mail_growth(record) > 0) out_put_string("You have new mail\n");
  area_rescan(record);
  if (record.sid_flags & sid_mailbox) {
    out_put_string(">\n");
  } else {
    prompt(record, node, false);
  }
  record.state = mbox_state::cmd;
}

/// The greeting, the user's own area and the command loop, once the user is logged in.
void serve_user(mbox_session& record) {
  if (record.kind == mbox_kind_ax25) {
    // The station's first line only brought the link up.
    std::string first;
    mbox_getline(record.socket, &first, first_line_size, -1);
  }
  if (mbox_login(record) != 0) return;
  const std::string node = mbox_node_name();
  record.state = mbox_state::cmd;
  const bool partner = !release::mirt4 && is_partner(record.name);
  greet(record, partner);
  const std::array<std::string, 2> own{"area", record.name};
  mbox_area_command(own, &record);
  if (partner) {
    out_put_string(">\n");
  } else {
    prompt(record, node, true);
  }
  while (mbox_getline(record.socket, &record.line, line_size, -1) != -1) {
    const line_result result = mbox_execute_line(record);
    if (result == line_result::end_session) break;
    if (result == line_result::bad_syntax) out_put_string("Bad syntax\n");
    after_command(record, node);
  }
}

/// Down goes the connection, whoever else holds it (a queue runner started from here holds it as its
/// output). It closes in its own time, with what is still queued: the end of this process must not abort
/// it as a socket that the process owns.
void let_connection_go(int user) {
  sock_record* socket = sock_lookup(user);
  if (!socket || socket->references <= 1) return;
  sock_shutdown(user, 1);
  if (sock_record* closing = sock_lookup(user)) closing->owner = nullptr;
}

}  // namespace

bool is_partner(const std::string& name) {
  const std::string& path = node_path(NodePath::bbs_cfg);
  if (path.empty()) return false;
  pc::File file = pc::open(path, "r");
  if (!file) return false;
  while (const auto line = file.read_line(255)) {
    if (line->empty() || (*line)[0] == '#') continue;
    if (std::string_view(*line).substr(0, line->size() - 1) == name) return true;
  }
  return false;
}

std::string mbox_node_name() {
  std::string name = host_text().substr(0, 28);
  name = name.substr(0, name.find('.'));
  return to_upper(name);
}

line_result mbox_execute_line(mbox_session& record) {
  for (char& c : record.line) c = to_lower(c);
  const size_t start = record.line.find_first_not_of(' ');
  std::string line = start == std::string::npos ? std::string() : record.line.substr(start);
  record.type_letter = take_type_letter(line);
  return line_result_of(record, run_command(record, line));
}

int mbox_quit_command(Args, mbox_session* record) {
  out_put_string("73!\n");
  out_flush();
  log_event(record ? record->socket : -1, "MBOX close");
  return -2;
}

void mailbox_server(Socket user, uint16_t kind) {
  sock_set_mode(user, sock_mode::ascii);
  sock_set_owner(user, current_process);
  {
    const Redirection redirection(user, user);
    if (mbox_session* const record = new_mbox_session()) {
      const RecordOwner owner{record};
      sock_set_flush_char(user, no_flush_char);
      record->socket = user;
      record->escape_char = default_escape;
      record->kind = kind;
      serve_user(*record);
      // Here, not in the record's destructor, since the rewrite may wait.
      mail_area_update(*record);
    } else {
      out_put_string("Too many sessions\n");
      out_flush();
    }
    out_flush();
  }
  take_cut(user);
  let_connection_go(user);
}

int ax25_start(Args) {
  if (ax25_listener_socket != -1) return 0;
  proc_become_listener("AX25 listener");
  const int s = sock_create(sock_family::ax25, sock_kind::stream);
  if (s == -1) return -1;
  ax25_listener_socket = s;
  if (sock_listen(s, listener_clone) == -1) {
    if (ax25_listener_socket == s) ax25_listener_socket = -1;
    sock_close(s);
    return -1;
  }
  // No memory check on this path: a station's link is taken whatever the heap holds.
  return serve_callers(ax25_listener, s, {"mbox", mbox_stack_words, nullptr, serve_ax25});
}

int ax25_stop(Args) {
  if (ax25_listener_socket == -1) return 0;
  ax25_listener_socket = -1;
  return listener_stop(ax25_listener);
}

int telnet_start(Args argv) {
  if (telnet_listener.socket != -1) return 0;
  proc_become_listener("Telnet listener");
  const uint16_t port = port_argument(argv, telnet_port);
  return tcp_listen(telnet_listener, port, {"mbox", mbox_stack_words, "No space\n", serve_telnet});
}

int telnet_stop(Args) { return listener_stop(telnet_listener); }

}  // namespace mirt
