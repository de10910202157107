// The mailbox commands that are not about messages or gateways.

#include "mirt/services/mailbox/user_commands.h"

#include <array>

#include "mirt/kernel/command/commands.h"
#include "mirt/kernel/command/top_level.h"
#include "mirt/kernel/files/file_open.h"
#include "mirt/kernel/files/listing.h"
#include "mirt/kernel/files/paths.h"
#include "mirt/kernel/socket/record.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/socket/transfer.h"
#include "mirt/kernel/text/path.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/ax25/address.h"
#include "mirt/net/ax25/commands.h"
#include "mirt/net/ax25/route.h"
#include "mirt/release.h"
#include "mirt/services/areas/areas.h"
#include "mirt/services/entry/entry.h"
#include "mirt/services/forward/forward.h"
#include "mirt/services/mailbox/gateway.h"
#include "mirt/services/users/users.h"
#include "platform/machine.h"

namespace mirt {
namespace {

constexpr size_t upload_line_size = 256;
constexpr int ctrl_a = 1;

int command_list(Args, mbox_session*);

/// Where the help files are, and the name of one. "bye " and "?   " are padded for the command
/// list; their files are "bye.hlp" and "?.hlp".
std::string help_file_name(std::string_view name) {
  while (name.ends_with(' ')) name.remove_suffix(1);
  return strprintf("%s/%.*s.hlp", node_path(NodePath::help).c_str(), static_cast<int>(name.size()),
                   name.data());
}

int help_command(Args argv, mbox_session*) {
  const bool info = !argv[0].empty() && argv[0][0] == 'i';
  const char* what = info ? "info" : "help";
  std::string name;
  if (argv.size() < 2) {
    name = help_file_name(what);
  } else if (const auto* row = find_command(mbox_user_commands, argv[1])) {
    name = help_file_name(row->name);
  }
  pc::File file;
  if (!name.empty()) file = pc::open(name, "r");
  if (!file) {
    out_printf("No %s available\n", what);
    return 0;
  }
  out_printf("%s%s\n", "", info ? "Info:" : "");
  send_file_over_socket(file, current_process->output, false, 0);
  out_put_string("\n");
  return 0;
}

int identifier_command(Args argv, mbox_session* record) {
  if (argv.size() < 2 || argv[1].empty() || argv[1].back() != ']') return 1;
  const std::string& text = argv[1];
  record->sid_flags = sid_mailbox;
  if (record->type_letter == 'R' && text.starts_with("li")) record->sid_flags |= sid_rli;
  const size_t dash = text.rfind('-');
  if (dash == std::string::npos) return 0;
  const std::string_view features = std::string_view(text).substr(dash);
  if (features.size() <= 3) return 0;
  if (features.find('h') != features.npos && features.find('$') != features.npos)
    record->sid_flags |= sid_hierarchical;
  return 0;
}

int routes_command(Args argv, mbox_session*) {
  if (argv.size() < 2) {
    out_put_string("Destinations:\n");
    int shown = 0;
    for (ax25_route_entry* bucket : ax25_route_table) {
      for (ax25_route_entry* entry = bucket; entry; entry = entry->next) {
        const std::string call = ax25_addr_to_text(Bytes(entry->call.data(), ax25_address_length));
        if (call.size() <= 1) continue;
        out_printf("%-11.11s%s", call.c_str(), ++shown % 7 == 0 ? "\n" : "");
      }
    }
    out_put_string("\n");
    return 0;
  }
  for (const std::string& word : argv.subspan(1)) {
    Ax25Address call{};
    const bool valid = ax25_text_to_addr(call, word) == 0;
    ax25_route_entry* const entry = valid ? ax25_route_lookup(call.data(), false) : nullptr;
    if (entry) {
      out_printf(" Date    GMT  Interface      Path\n%s", ax25_route_print(entry).c_str());
    } else {
      out_printf("No route to %s\n", valid ? ax25_addr_to_text(call).c_str() : to_upper(word).c_str());
    }
  }
  return 0;
}

int heard_command(Args argv, mbox_session*) {
  std::vector<std::string> words{"ax25", "heard"};
  words.insert(words.end(), argv.begin() + 1, argv.end());
  return ax25_command(words);
}

int system_status_command(Args, mbox_session*) {
  // Nine words leave out the load information and the file table.
  const std::array<std::string, 9> words{"os"};
  return status_command(words);
}

int escape_command(Args argv, mbox_session* record) {
  if (argv.size() < 2) {
    out_put_string("The escape character is: ");
    if (record->escape_char >= 32) {
      out_printf("'%c'\n", record->escape_char);
    } else {
      out_printf("CTRL-%c\n", record->escape_char + 64);
    }
    return 0;
  }
  const std::string& word = argv[1];
  if (word.size() == 1) {
    record->escape_char = static_cast<uint8_t>(word[0]);
  } else if (is_digit(word[0])) {
    record->escape_char = static_cast<uint8_t>(string_to_long(word));
  } else {
    return 1;
  }
  return 0;
}

/// The user's first directory, the name joined to it.
std::string user_file_path(const mbox_session& record, std::string_view name) {
  return path_make_full(first_path_token(record.path ? *record.path : ""), name);
}

bool may_use(const mbox_session& record, FileAccess access, const std::string& path) {
  return record.path && file_name_check(*record.path, access, path) == 1;
}

int download_command(Args argv, mbox_session* record) {
  const std::string path = user_file_path(*record, argv[1]);
  if (!may_use(*record, FileAccess::read, path)) return -3;
  pc::File file = open_file_logged(path, "r", record->socket, false);
  if (!file) return 0;
  mbox_log(record->socket, "download %c %s", record->type_letter, path.c_str());
  if (record->type_letter == 'U') {
    file = pc::open(path, "rb");
    if (file) uuencode_file(file, record->socket, argv[1]);
  } else {
    send_file_over_socket(file, record->socket, false, 0);
  }
  return 0;
}

bool is_end_mark(std::string_view line) {
  return (!line.empty() && line[0] == ctrl_z) || equal_nocase(line, "/ex") || equal_nocase(line, "***end") ||
         line == ".";
}

int upload_command(Args argv, mbox_session* record) {
  const std::string path = user_file_path(*record, argv[1]);
  if (!may_use(*record, FileAccess::create, path)) return -3;
  pc::File file = open_file_logged(path, "w", record->socket, false);
  if (!file) return 0;
  out_printf("Send file. %s", "Terminate with /EX or ^Z in first column (^A aborts)\n");
  mbox_log(record->socket, "upload %s", path.c_str());
  std::string line;
  TextPieces pieces;
  bool failed = false;
  for (;;) {
    bool cut = false;
    bool rest = false;
    if (mbox_getline(record->socket, &line, upload_line_size, -1, &cut, &rest) == -1) {
      file = pc::File();
      pc::remove_file(path);
      return 0;
    }
    if (!rest && !line.empty() && line[0] == ctrl_a) {
      failed = true;
      break;
    }
    if (!rest && is_end_mark(line)) break;
    if (!failed && !pieces.write(file, line, cut, rest)) failed = true;
  }
  if (!failed && pieces.finish(file) && file.close()) return 0;
  file = pc::File();
  pc::remove_file(path);
  out_put_string("*** aborted\n");
  return 0;
}

int what_command(Args argv, mbox_session* record) {
  if (record->guest != guest_none) return 0;
  const std::string directory =
      argv.size() > 1 ? user_file_path(*record, argv[1]) : user_file_path(*record, "");
  if (!may_use(*record, FileAccess::read, directory)) return -3;
  out_put_string(dir_listing(directory, dir_form::full));
  return 0;
}

std::string cut_at(std::string text, char c) { return text.substr(0, text.find(c)); }

std::string peer_text(int s) {
  socket_address peer;
  int length = 16;
  if (sock_get_peer_name(s, &peer, &length) != 0 || length == 0) return "";
  return sock_address_text(peer);
}

int ask_peer_family(int s) {
  socket_address peer;
  int length = 16;
  if (sock_get_peer_name(s, &peer, &length) != 0 || length == 0) return sock_family::local;
  return peer.family;
}

int challenge_command(Args, mbox_session* record) {
  mbox_log(record->socket, "SYSOP");
  if (!(record->permissions & permit_sysop)) return -3;
  std::array<int, 15> digits{};
  for (size_t i = 0; i < digits.size(); ++i) {
    digits[i] = static_cast<int>(pc::secure_random() % 10);
    out_printf("%d", digits[i]);
    if (i == 4 || i == 9) out_put_string(", ");
  }
  out_put_string("\n");
  std::string answer;
  const int got = mbox_getline(record->socket, &answer, 128, record->escape_char);
  if (got < 0) return 0;
  if (!mbox_sysop_code) return -3;
  const long given = string_to_long(answer);
  const std::string& code = *mbox_sysop_code;
  bool right = false;
  for (size_t group = 0; group < 3; ++group) {
    long sum = 0;
    for (size_t i = 0; i < 5; ++i) {
      const int c = is_digit(code[i]) ? code[i] - '0' : 0;
      sum += digits[group * 5 + i] * c;
    }
    if (given != 0 && given == sum) right = true;
  }
  if (!right) return -3;
  for (std::string line;;) {
    out_put_string("Net> ");
    if (mbox_getline(record->socket, &line, 128, record->escape_char) < 0) return 0;
    command_parse(main_commands, line, static_cast<session_entry*>(nullptr));
  }
}

int end_of_forwarding_command(Args argv, mbox_session* record) {
  if (argv.size() >= 2 && argv[1] == "error?") return -2;
  if (argv.size() >= 2 && argv[1] == "done" && (record->sid_flags & sid_mailbox)) return 2;
  return -1;
}

// In the order that the command list shows, and that a typed word's first match follows.
constexpr command_row<mbox_session> rows[] = {
    {"", mbox_read_next_command},
    {"area", mbox_area_command},
    {"bye ", mbox_quit_command},
    {"chat", mbox_chat_command},
    {"connect", mbox_chat_command},
    {"convers", mbox_convers_command},
    {"download", download_command, as_call, 2, "d[u] file"},
    {"escape", escape_command},
    {"finger", mbox_finger_command},
    {"help", help_command},
    {"info", help_command},
    {"kill", area_kill_command, as_call, 2, "k #"},
    {"list", area_list_command},
    {"mheard", heard_command},
    {"path", routes_command},
    {"quit", mbox_quit_command},
    {"read", area_read_command, as_call, 2, "r #"},
    {"send", mbox_send_command},
    {"telnet", mbox_telnet_command, as_call, 2, "t host"},
    {"user", mbox_user_list},
    {"upload", upload_command, as_call, 2, "u file"},
    {"what", what_command},
    {"?   ", command_list},
    {"os", system_status_command},
    {"[", identifier_command},
    {"f>", forward_all_areas},
    {"@", challenge_command},
    {"v", area_read_command, as_call, 2, "v #"},
    {"xr", mbox_remote_command},
    {"***", end_of_forwarding_command},
    {nullptr, {}, as_call, 0, release::mirt4 ? "\n*** Error?\n" : "\n*** invalid command\n"},
};

int command_list(Args, mbox_session*) {
  out_put_string("\nAvailable commands:\n");
  int shown = 0;
  for (const char* name : command_names(rows)) {
    if (std::string_view(name).size() <= 3) continue;
    out_printf("%-15.15s", name);
    if (++shown % 5 == 0) out_put_string("\n");
  }
  if (shown % 5 != 0) out_put_string("\n");
  return 0;
}

}  // namespace

const command_table<mbox_session> mbox_user_commands = rows;

long uuencode_file(pc::File& file, int s, const std::string& name) {
  constexpr size_t line_bytes = 45;
  const auto character = [](unsigned bits) { return static_cast<char>((bits & 0x3f) + 32); };
  sock_printf(s, "\nbegin %03o %s\n", 0755, name.c_str());
  unsigned long total = 0;
  for (;;) {
    std::array<uint8_t, line_bytes + 2> bytes{};
    const size_t count = file.read(std::span(bytes.data(), line_bytes));
    if (count == 0) break;
    std::string line(1, static_cast<char>(count + 32));
    for (size_t i = 0; i < count; i += 3) {
      const unsigned group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
      line += character(group >> 18);
      line += character(group >> 12);
      line += character(group >> 6);
      line += character(group);
    }
    line += '\n';
    sock_put_string(s, line);
    sock_flush(s);
    total += count;
    if (count < line_bytes) break;
  }
  sock_printf(s, " \nend\nsize %lu\n\n", total);
  sock_flush(s);
  return static_cast<long>(total);
}

int mbox_user_list(Args, mbox_session*) {
  out_printf("%sUser:\n", "");
  for (const auto& user : mbox_sessions) {
    if (!user) continue;
    const int s = user->socket;
    std::string first;
    switch (ask_peer_family(s)) {
      case sock_family::internet: first = "Telnet (" + cut_at(peer_text(s), ':') + ")"; break;
      case sock_family::ax25: first = "Uplink (" + cut_at(peer_text(s), ' ') + ")"; break;
      default: first = "Connect";
    }
    out_printf("%-36s", first.c_str());
    const sock_record* own = sock_lookup(s);
    for (int other = first_socket; own && other < first_socket + socket_count; ++other) {
      const sock_record* socket = sock_lookup(other);
      if (other == s || !socket || socket->owner.get() != own->owner.get() || !own->owner) continue;
      std::string second;
      if (socket->type == SocketType::tcp) {
        second = "Telnet (" + cut_at(peer_text(other), ':') + ")";
      } else if (socket->type == SocketType::ax25_i) {
        second =
            "Downlink (" + ax25_addr_to_text(user->user_address) + " " + cut_at(peer_text(other), ' ') + ")";
      } else {
        second = "Connect";
      }
      out_printf("<-->  %s", second.c_str());
      break;
    }
    out_put_string("\n");
  }
  return 0;
}

int sysop_command(Args argv) {
  if constexpr (release::mirt4) {
    mbox_set_sysop_code(argv[1]);
    return 0;
  }
  const long digits = string_to_long(argv[1]);
  const long code = argv.size() > 2   ? string_to_long(argv[2])
                    : mbox_sysop_code ? string_to_long(*mbox_sysop_code)
                                      : 0;
  long sum = 0;
  for (long d = digits, c = code, place = 0; place < 5; ++place, d /= 10, c /= 10) sum += (d % 10) * (c % 10);
  out_printf("%d\n", static_cast<int>(sum));
  return 0;
}

}  // namespace mirt
