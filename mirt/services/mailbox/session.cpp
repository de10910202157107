// One "mbox" process for each mailbox user: the login, the greeting and the command loop, and the
// line reader that every mailbox dialogue uses.

#include <algorithm>
#include <array>
#include <vector>

#include "mirt/kernel/command/node_log.h"
#include "mirt/kernel/command/settings.h"
#include "mirt/kernel/core/timer.h"
#include "mirt/kernel/socket/record.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/socket/transfer.h"
#include "mirt/kernel/text/path.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/ax25/address.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/tcp/tcb.h"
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
  const int ssid = (address[6] >> 1) & 0x0f;
  address[6] = static_cast<uint8_t>((address[6] & ~0x1e) | ((15 - ssid) << 1));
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
  const int s = record.socket;
  socket_address peer;
  int length = 16;
  record.peer_family =
      sock_get_peer_name(s, &peer, &length) == 0 && length > 0 ? peer.family : sock_family::local;
  std::string paths;
  int mode = password_ignored;
  int permissions = -1;
  bool refused = false;
  if (record.peer_family == sock_family::ax25) {
    record.user_address = inverted_ssid(peer.callsign);
    log_event(s, "MBOX open");
    const std::string call = ax25_addr_to_text(peer.callsign);
    record.name = to_lower(call.substr(0, call.find('-')));
    permissions = user_permissions_lookup(record.name, "", paths, path_size, mode);
    if (permissions == -1) {
      mode = password_ignored;
      permissions = user_permissions_lookup("bbs", "", paths, path_size, mode);
    }
  } else {
    record.state = mbox_state::login;
    out_printf(release::mirt4 ? "\nMIRT (%s)\n" : "MIRT (%s)\n", host_text().c_str());
    std::string line;
    std::string_view name;
    do {
      out_put_string("Login (Call): ");
      sock_flush(s);
      if (mbox_getline(s, &line, line_size, -1) == -1) return -1;
      name = skip_white(line);
    } while (name.empty());
    record.name = to_lower(name.substr(0, name_length));
    const bool is_call = ax25_text_to_addr(record.user_address, name.substr(0, name_length)) != -1;

    out_put_string("Password: ");
    sock_put_string(s, std::string_view(will_echo, sizeof will_echo));
    sock_flush(s);
    const int mode_before = sock_set_mode(s, sock_mode::binary);
    std::string password;
    const int got = mbox_getline(s, &password, line_size, -1);
    if (got != -1) {
      sock_put_string(s, std::string_view(wont_echo, sizeof wont_echo));
    }
    sock_set_mode(s, mode_before);
    if (got == -1) return -1;
    out_put_string("\n");
    sock_flush(s);
    drop_queued_input(s);

    mode = password_checked;
    permissions = user_permissions_lookup(record.name, password, paths, path_size, mode);
    if (permissions != -1) {
      if (mode == password_wrong) refused = true;
      record.guest = mode == password_any ? guest_any_password : guest_none;
    } else {
      mode = password_ignored;
      permissions = user_permissions_lookup("bbs", "", paths, path_size, mode);
      record.guest = mode == password_any ? guest_any_password : guest_bbs;
    }
    // A guest is no station: it goes out under the node's own call.
    if (!is_call || record.guest != guest_none) record.user_address = ax25_mycall;
    record.user_address = inverted_ssid(record.user_address);
    log_event(s, "MBOX open %s %s", record.name.c_str(),
              record.guest == guest_any_password ? password.c_str() : "");
  }
  if (permissions == -1) {
    record.permissions = 0;
    record.path.reset();
  } else {
    record.permissions = permissions;
    record.path = paths;
  }
  return refused || (record.permissions & permit_refused) ? -1 : 0;
}

int mbox_execute_line(mbox_session& record) {
  for (char& c : record.line) c = to_lower(c);
  const size_t start = record.line.find_first_not_of(' ');
  std::string line = start == std::string::npos ? std::string() : record.line.substr(start);
  record.type_letter = ' ';
  if (line.size() >= 2 && (std::string_view("slrd[").find(line[0]) != std::string_view::npos) &&
      (line[0] == '[' || line.size() == 2 || is_space(line[2]))) {
    record.type_letter = to_upper(line[1]);
    line[1] = ' ';
  }
  int result;
  const auto words = split_command_line(line);
  if (!line.empty() && std::all_of(line.begin(), line.end(), [](char c) { return is_digit(c); })) {
    const std::array<std::string, 2> read{"read", line};
    result = area_read_command(read, &record);
  } else if (words && !words->empty() && words->front().empty() && mbox_user_commands[0].name[0] != '\0') {
    // An empty line is only for a row with an empty name.
    result = 0;
  } else {
    result = command_parse(mbox_user_commands, line, &record);
  }
  switch (result) {
    case -3:
      out_put_string("Permission denied\n");
      record.bad_commands = 0;
      return 0;
    case -2: return -2;
    case -1:
      if (record.bad_commands >= most_bad_commands) return -2;
      ++record.bad_commands;
      return -1;
    default: record.bad_commands = 0; return result;
  }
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
    mbox_session* const record = new_mbox_session();
    if (!record) {
      out_put_string("Too many sessions\n");
      out_flush();
    } else {
      const RecordOwner owner{record};
      sock_set_flush_char(user, no_flush_char);
      record->socket = user;
      record->escape_char = 24;
      record->kind = kind;
      if (kind == mbox_kind_ax25) {
        // The station's first line only brought the link up.
        std::string first;
        mbox_getline(user, &first, 80, -1);
      }
      if (mbox_login(*record) == 0) {
        const std::string node = mbox_node_name();
        record->state = mbox_state::cmd;
        const bool partner = !release::mirt4 && is_partner(record->name);
        greet(*record, partner);
        {
          const std::array<std::string, 2> own{"area", record->name};
          mbox_area_command(own, record);
        }
        if (!release::mirt4 && partner) {
          out_put_string(">\n");
        } else {
          prompt(*record, node, true);
        }
        while (mbox_getline(user, &record->line, line_size, -1) != -1) {
          const int result = mbox_execute_line(*record);
          if (result == -2) break;
          if (result == 1) out_put_string("Bad syntax\n");
          if (!(record->sid_flags & sid_mailbox) && own_mail_growth(*record) > 0)
            out_put_string("You have new mail\n");
          area_rescan(*record);
          if (record->sid_flags & sid_mailbox) {
            out_put_string(">\n");
          } else {
            prompt(*record, node, false);
          }
          record->state = mbox_state::cmd;
        }
      }
      // Here, not in the record's destructor, since the rewrite may wait.
      mail_area_update(*record);
    }
    out_flush();
  }
  take_cut(user);
  // Down goes the connection, whoever else holds it.
  if (sock_record* socket = sock_lookup(user); socket && socket->references > 1) sock_shutdown(user, 1);
}

}  // namespace mirt
