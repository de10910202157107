// One "mbox" process for each mailbox user: the login, the greeting and the command loop, and the
// line reader that every mailbox dialogue uses.

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "mirt/kernel/command/settings.h"
#include "mirt/kernel/core/timer.h"
#include "mirt/kernel/files/log.h"
#include "mirt/kernel/socket/record.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/socket/transfer.h"
#include "mirt/kernel/text/path.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/ax25/address.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/tcp/tcp.h"
#include "mirt/release.h"
#include "mirt/services/areas/areas.h"
#include "mirt/services/mailbox/mailbox.h"
#include "mirt/services/mailbox/user_commands.h"
#include "mirt/services/store/store.h"
#include "mirt/services/users/users.h"
#include "platform/clock.h"

namespace mirt {
namespace {

constexpr size_t line_size = 128;
constexpr size_t name_length = 19;
constexpr size_t path_size = 128;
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

constexpr int telnet_iac = 255;
constexpr int telnet_will = 251;
constexpr int telnet_dont = 254;
constexpr char will_echo[] = {'\xff', '\xfb', '\x01'};
constexpr char wont_echo[] = {'\xff', '\xfc', '\x01'};

/// Sockets whose last line stopped at its limit: a line end that comes next belongs to that line.
std::vector<int> cut_sockets;

bool take_cut(int s) {
  const auto found = std::find(cut_sockets.begin(), cut_sockets.end(), s);
  if (found == cut_sockets.end()) return false;
  cut_sockets.erase(found);
  return true;
}

/// Throws away what has come and not been read, without waiting.
void drop_queued_input(int s) {
  const bool before = sock_set_noblock(s, true);
  while (sock_get_raw_char(s) != -1) {
  }
  sock_set_noblock(s, before);
}

std::string host_text() { return host_name ? *host_name : std::string(); }

/// The SSID bits inverted, as the mailbox keeps a user's call.
Ax25Address inverted_ssid(Ax25Address address) {
  ax25_addr_set_ssid(address.data(), 15 - ax25_addr_ssid(address.data()));
  return address;
}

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

/// What the users file said of the user: its bits, or -1 when neither the name nor "bbs" is in it;
/// the path list; how the password was taken; and whether a wrong one refuses the login.
struct Admission {
  int permissions = -1;
  std::string paths;
  int mode = password_ignored;
  bool refused = false;
};

Admission look_up(const std::string& name, const std::string& password, int mode) {
  Admission admission;
  admission.mode = mode;
  admission.permissions = user_permissions_lookup(name, password, admission.paths, path_size, admission.mode);
  return admission;
}

/// A station is known by its call without SSID, and checked by it alone.
Admission ax25_login(mbox_session& record, const socket_address& peer) {
  record.user_address = inverted_ssid(peer.callsign);
  log_event(record.socket, "MBOX open");
  const std::string call = ax25_addr_to_text(peer.callsign);
  record.name = to_lower(call.substr(0, call.find('-')));
  Admission admission = look_up(record.name, "", password_ignored);
  if (admission.permissions == -1) admission = look_up("bbs", "", password_ignored);
  return admission;
}

/// Asks until a name comes that is not blank: its first 19 characters, or none when the connection
/// was lost.
std::optional<std::string> read_login_name(int s) {
  std::string line;
  std::string_view name;
  do {
    out_put_string("Login (Call): ");
    sock_flush(s);
    if (mbox_getline(s, &line, line_size, -1) == -1) return std::nullopt;
    name = skip_white(line);
  } while (name.empty());
  return std::string(name.substr(0, name_length));
}

/// Reads the password with the far end's echo off; none when the connection was lost.
std::optional<std::string> read_password(int s) {
  out_put_string("Password: ");
  sock_put_string(s, std::string_view(will_echo, sizeof will_echo));
  sock_flush(s);
  const int mode_before = sock_set_mode(s, sock_mode::binary);
  std::string password;
  const int got = mbox_getline(s, &password, line_size, -1);
  if (got != -1) sock_put_string(s, std::string_view(wont_echo, sizeof wont_echo));
  sock_set_mode(s, mode_before);
  if (got == -1) return std::nullopt;
  out_put_string("\n");
  sock_flush(s);
  drop_queued_input(s);
  return password;
}

/// A name and a password over telnet. A name that the users file lacks comes in as a guest, through
/// the "bbs" entry when there is one. None when the connection was lost.
std::optional<Admission> telnet_login(mbox_session& record) {
  const int s = record.socket;
  record.state = mbox_state::login;
  out_printf(release::mirt4 ? "\nMIRT (%s)\n" : "MIRT (%s)\n", host_text().c_str());
  const std::optional<std::string> name = read_login_name(s);
  if (!name) return std::nullopt;
  record.name = to_lower(*name);
  const bool is_call = ax25_text_to_addr(record.user_address, *name) != -1;
  const std::optional<std::string> password = read_password(s);
  if (!password) return std::nullopt;
  Admission admission = look_up(record.name, *password, password_checked);
  if (admission.permissions != -1) {
    admission.refused = admission.mode == password_wrong;
    record.guest = admission.mode == password_any ? guest_any_password : guest_none;
  } else {
    admission = look_up("bbs", "", password_ignored);
    record.guest = admission.mode == password_any ? guest_any_password : guest_bbs;
  }
  // A guest is no station: it goes out under the node's own call.
  if (!is_call || record.guest != guest_none) record.user_address = ax25_mycall;
  record.user_address = inverted_ssid(record.user_address);
  log_event(s, "MBOX open %s %s", record.name.c_str(),
            record.guest == guest_any_password ? password->c_str() : "");
  return admission;
}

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

void mbox_drop_input(int s) { drop_queued_input(s); }

std::string mbox_node_name() {
  std::string name = host_text().substr(0, 28);
  name = name.substr(0, name.find('.'));
  return to_upper(name);
}

int mbox_getline(int s, std::string* buffer, size_t size, int escape, bool* cut, bool* rest) {
  if (cut) *cut = false;
  if (rest) *rest = false;
  if (!buffer) return 0;
  buffer->clear();
  sock_flush(s);
  bool after_cut = take_cut(s);
  bool any = false;
  for (;;) {
    int c = sock_get_char(s);
    if (c == -1) {
      if (!any) return -1;
      break;
    }
    any = true;
    if (c == telnet_iac) {
      c = sock_get_char(s);
      if (c == -1) break;
      if (c >= telnet_will && c <= telnet_dont) {
        sock_get_char(s);
        continue;
      }
    }
    if (c == '\r' || c == '\n') {
      if (after_cut && buffer->empty()) {
        after_cut = false;
        continue;
      }
      break;
    }
    if (escape != -1 && c == escape) {
      drop_queued_input(s);
      return -2;
    }
    if (after_cut && buffer->empty() && rest) *rest = true;
    after_cut = false;
    *buffer += static_cast<char>(c);
    if (buffer->size() + 1 >= size) {
      cut_sockets.push_back(s);
      if (cut) *cut = true;
      break;
    }
  }
  return static_cast<int>(buffer->size());
}

bool TextPieces::write(pc::File& file, std::string_view piece, bool cut, bool rest) {
  if (owed && !rest) file.put('\n');
  file.write(piece);
  owed = cut;
  if (!cut) file.put('\n');
  return !file.failed();
}

bool TextPieces::finish(pc::File& file) {
  if (owed) file.put('\n');
  owed = false;
  return !file.failed();
}

int mbox_login(mbox_session& record) {
  socket_address peer;
  int length = 16;
  record.peer_family =
      sock_get_peer_name(record.socket, &peer, &length) == 0 && length > 0 ? peer.family : sock_family::local;
  const std::optional<Admission> admitted =
      record.peer_family == sock_family::ax25 ? ax25_login(record, peer) : telnet_login(record);
  if (!admitted) return -1;
  if (admitted->permissions == -1) {
    record.permissions = 0;
    record.path.reset();
  } else {
    record.permissions = admitted->permissions;
    record.path = admitted->paths;
  }
  return admitted->refused || (record.permissions & permit_refused) ? -1 : 0;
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

}  // namespace mirt
