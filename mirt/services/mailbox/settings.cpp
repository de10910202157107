// The mailbox's settings and its log.

#include <cstdarg>

#include "mirt/kernel/command/setters.h"
#include "mirt/kernel/files/file_open.h"
#include "mirt/kernel/files/paths.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/tcp/tcp.h"
#include "mirt/services/areas/areas.h"
#include "mirt/services/forward/forward.h"
#include "mirt/services/mailbox/mailbox.h"
#include "mirt/services/smtp/smtp.h"
#include "mirt/services/users/users.h"
#include "platform/clock.h"

namespace mirt {

bool mbox_attended = true;
bool mbox_more = false;
uint16_t mbox_max_messages = 200;
bool mbox_third_party = true;
std::optional<std::string> mbox_info_text;
std::optional<std::string> mbox_fnic_id;
std::optional<std::string> mbox_log_file;
std::string mbox_motd;
std::optional<std::string> mbox_remote_host;
std::optional<std::string> mbox_sysop_code;

namespace {

constexpr const char* state_names[] = {"LOGIN",  "CMD",    "SUBJ",    "DATA",
                                       "REVFWD", "TRYING", "FORWARD", "CONVERS"};

constexpr size_t motd_limit = 255;
constexpr size_t motd_last_word = 220;

std::string peer_text(int s) {
  socket_address peer;
  int length = 16;
  if (s == -1 || sock_get_peer_name(s, &peer, &length) != 0 || length == 0) return "";
  return sock_address_text(peer);
}

// "label: value" for a text setting that has one; a new value cut to 24 characters.
int text_setting(std::optional<std::string>& setting, const char* label, Args argv) {
  if (argv.size() < 2) {
    if (setting) out_printf("%s: %s\n", label, setting->c_str());
    return 0;
  }
  setting = argv[1].substr(0, 24);
  return 0;
}

int attend_command(Args argv) { return param_set_bool(mbox_attended, "Mbox attended", argv); }
int finfo_command(Args argv) { return text_setting(mbox_info_text, "Fwd Info", argv); }
int fnic_command(Args argv) { return text_setting(mbox_fnic_id, "FNIC id", argv); }
int maxmsg_command(Args argv) { return param_set_unsigned(mbox_max_messages, "Max msgs per area", argv); }
int more_command(Args argv) { return param_set_bool(mbox_more, "Mbox more", argv); }

int log_command(Args argv) {
  if (argv.size() < 2) {
    if (mbox_log_file) {
      out_printf("MBLog to %s\n", mbox_log_file->c_str());
    } else {
      out_put_string("MBLog off\n");
    }
    return 0;
  }
  mbox_log_file.reset();
  if (argv[1] != "off") mbox_log_file = node_path(NodePath::node_log);
  return 0;
}

int motd_command(Args argv) { return param_set_motd(mbox_motd, argv, motd_last_word, motd_limit); }

int status_command(Args) {
  out_put_string("User       State    S#  Where\n");
  for (const auto& record : mbox_sessions) {
    if (!record) continue;
    out_printf("%-11s%-9s%-4u%s\n", record->name.c_str(), state_names[static_cast<int>(record->state)],
               static_cast<unsigned>(record->socket), peer_text(record->socket).c_str());
  }
  return 0;
}

int user_command(Args argv) { return mbox_user_list(argv, nullptr); }
int remote_command(Args argv) { return mbox_remote_command(argv, nullptr); }

constexpr command_row<> mbox_settings[] = {
    {"attend", attend_command},
    {"finfo", finfo_command},
    {"fkick", forward_kick_command},
    {"fnic", fnic_command},
    {"ftimer", forward_timer_command},
    {"log", log_command},
    {"maxmsg", maxmsg_command},
    {"motd", motd_command},
    {"more", more_command},
    {"remote", remote_command},
    {"status", status_command},
    {"user", user_command},
    {nullptr},
};

}  // namespace

void mbox_log(int socket, const char* format, ...) {
  if (!mbox_log_file) return;
  const std::string name = *mbox_log_file;
  std::string line = format_ctime(pc::now());
  if (!line.empty()) line.pop_back();
  const std::string peer = peer_text(socket);
  if (!peer.empty()) line += " " + peer;
  va_list arguments;
  va_start(arguments, format);
  line += " - MBOX " + vstrprintf(format, arguments) + "\n";
  va_end(arguments);
  pc::File file = open_file_logged(name, "a", 0, true);
  if (!file) return;
  file.write(line);
  file.close();
}

int mbox_command(Args argv) { return subcommand_dispatch(mbox_settings, argv); }

int thirdparty_command(Args argv) { return param_set_bool(mbox_third_party, "Third-Party Mail", argv); }

void mbox_set_sysop_code(const std::string& code) {
  if (code.size() == 5 && string_to_long(code) != 0) mbox_sysop_code = code;
}

int mbox_remote_command(Args argv, mbox_session* record) {
  if (record && !argv.empty() && !argv[0].empty() && argv[0][0] == 'x' &&
      !(record->permissions & permit_sysop))
    return -3;
  if (argv.size() < 2) {
    if (mbox_remote_host) out_printf("%s\n", mbox_remote_host->c_str());
    return 0;
  }
  mbox_remote_host = argv[1];
  return 0;
}

}  // namespace mirt
