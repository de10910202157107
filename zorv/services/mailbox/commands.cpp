// The operator's commands.

#include "zorv/services/mailbox/commands.h"

#include <algorithm>

#include "zorv/features.h"
#include "zorv/kernel/command/setters.h"
#include "zorv/kernel/console/session.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/station.h"
#include "zorv/net/ax25/settings.h"
#include "zorv/services/forward/commands.h"
#include "zorv/services/mailbox/mailbox.h"
#include "zorv/services/mailbox/mailfor.h"
#include "zorv/services/mailbox/reports.h"
#include "zorv/services/mailbox/settings.h"
#include "zorv/services/store/bid_history.h"

namespace zorv {
namespace {

constexpr size_t longest_expansion = 128;
constexpr size_t longest_password = 64;

MailboxSettings& settings = mailbox_settings;

int refuse(const char* text) {
  out_put_string(text);
  return 1;
}

int set_text(std::string& setting, const char* usage, Args argv) {
  if (argv.size() > 2) return refuse(usage);
  if (argv.size() == 2) {
    setting = argv[1];
  } else if (!setting.empty()) {
    out_put_string(setting + '\n');
  }
  return 0;
}

template <uint32_t flag>
int port_flag_command(Args argv) {
  return param_set_iface_flag(flag, argv);
}

int alias_command(Args argv) {
  if (argv.size() < 2) return print_mbox_aliases();
  mbox_alias* alias = find_mbox_alias(argv[1]);
  if (argv.size() == 2) return out_put_string(alias ? alias->expansion + '\n' : "not set!\n");

  const std::string name = to_upper(argv[1]);
  const std::string& expansion = argv[2];
  if (expansion.size() > longest_expansion) return refuse("Alias too long!\n");
  if (expansion.empty()) {
    std::erase_if(settings.aliases, [&](const mbox_alias& each) { return each.name == name; });
  } else if (alias) {
    alias->expansion = expansion;
  } else {
    settings.aliases.insert(settings.aliases.begin(), {name, expansion});
  }
  return 0;
}

int fwdinfo_command(Args argv) {
  return set_text(settings.fwdinfo, "Usage: mbox fwdinfo \"<your R:-line [info]>\"\n", argv);
}

int haddress_command(Args argv) {
  const int result =
      set_text(hierarchical_address, "Usage: mbox haddress <your H-address (WITH call)>\n", argv);
  hierarchical_address = to_upper(hierarchical_address);
  return result;
}

int qth_command(Args argv) {
  return set_text(settings.qth, "Usage: mbox qth <your qth> || \"<your qth, state>\"\n", argv);
}

int zipcode_command(Args argv) {
  return set_text(settings.zipcode, "Usage: mbox zipcode <your zip>\n", argv);
}

int tmsg_command(Args argv) {
  if (argv.size() > 2) return refuse("Usage: mbox tmsgs \"<your message>\"\n");
  if (argv.size() < 2) return out_put_string(std::string(settings.tmsg));
  settings.tmsg = argv[1].empty() ? "" : argv[1] + '\n';
  return 0;
}

/// Without R: lines nobody could trace other people's mail through this node.
int header_command(Args argv) {
  const int result = param_set_bool(settings.header, "R: header", argv);
  if (!settings.header) station.third_party = false;
  return result;
}

int password_command(Args argv) {
  if (!at_console()) return deny_permission();
  if (argv.size() != 2) return refuse("Usage: mbox password \"<sysop password>\"\n");
  if (argv[1].size() > longest_password) return refuse("Too long\n");
  if (!argv[1].empty()) settings.password = argv[1];
  return 0;
}

int reset_command(Args argv) {
  const Args names = argv.subspan(1);
  for (const Weak<mbox_session>& session : mbox_sessions()) {
    if (!session) continue;
    if (names.empty()) {
      out_printf("%s\n", session->name.c_str());
    } else if (std::find(names.begin(), names.end(), session->name) != names.end()) {
      const Socket socket = std::move(session->socket);
      out_printf("mbox user %s reset\n", session->name.c_str());
      sock_shutdown(socket, Shutdown::abort);
    }
  }
  return 0;
}

int convers_flag_command(Args argv) { return param_set_bool(settings.convers, "Mbox convers", argv); }

constexpr command_row<> mbox_settings[] = {
    {"alias", alias_command},
    {"attend", +[](Args argv) { return param_set_bool(settings.attend, "Mailbox Attended flag", argv); }},
    {"convers", features::convers ? convers_flag_command : nullptr},
    {"fwdinfo", fwdinfo_command},
    {"haddress", haddress_command},
    {"header", header_command},
    {"hideport", port_flag_command<iface_flag::hidden>},
    {"ifilter",
     +[](Args argv) { return param_set_bool(ax25_settings.ifilter, "Mbox I-frame filter", argv); }},
    {"kick", mbox_kick_command},
    {"maxusers", +[](Args argv) { return param_set_int(settings.maxusers, "Mbox max users", argv); }},
    {"mailfor", mbox_mailfor_command},
    {"mport", port_flag_command<iface_flag::mail_beacon>},
    {"newmail", +[](Args argv) { return param_set_bool(settings.newmail, "show new area mail", argv); }},
    {"nobid", +[](Args argv) { return param_set_bool(settings.nobid, "Accept Buls without BID", argv); }},
    {"nrid", +[](Args argv) { return param_set_bool(settings.nrid, "Netrom id prompt", argv); }},
    {"past", mbox_past_command},
    {"password", password_command},
    {"mailstats", mbox_mailstats_command},
    {"qth", qth_command},
    {"register", +[](Args argv) { return param_set_bool(settings.ask_to_register, "registration", argv); }},
    {"reset", reset_command},
    {"secure",
     +[](Args argv) { return param_set_bool(settings.secure, "Mailbox gateway secure flag", argv); }},
    {"sendquery", +[](Args argv) { return param_set_bool(settings.sendquery, "query after send", argv); }},
    {"smtptoo",
     +[](Args argv) { return param_set_bool(settings.smtptoo, "Bbs forwards SMTP headers", argv); }},
    {"status", mbox_status_command},
    {"showalias",
     +[](Args argv) { return param_set_bool(settings.showalias, "Show aliases in prompts", argv); }},
    {"timer", mbox_timer_command},
    {"tdisc", +[](Args argv) { return param_set_long(settings.tdisc, "Mbox redundancy timer (sec)", argv); }},
    {"tmsg", tmsg_command},
    {"trace", +[](Args argv) { return param_set_bool(settings.trace, "Mailbox trace flag", argv); }},
    {"zipcode", zipcode_command},
    {"noax25", port_flag_command<iface_flag::no_ax25_logins>},
    {"bbsonly", port_flag_command<iface_flag::bbs_only>},
    {"usersonly", port_flag_command<iface_flag::users_only>},
    {"sysoponly", port_flag_command<iface_flag::sysop_only>},
};

/// The reference keeps the socket's number from going to someone else while this waits.
void write_from_sysop(const Socket socket, const std::string& message) {
  sock_printf(socket, "*** Msg from SYSOP: %s\n", message.c_str());
  sock_flush(socket);
}

}  // namespace

int mbox_command(Args argv) {
  return argv.size() < 2 ? mbox_status_command(argv) : subcommand_dispatch(mbox_settings, argv);
}

int write_command(Args argv) {
  if (all_digits(argv[1])) {
    write_from_sysop(sock_add_ref(parse_decimal(argv[1])), argv[2]);
  } else if (const mbox_session* session = find_mbox_session(argv[1])) {
    write_from_sysop(session->socket, argv[2]);
  }
  return 0;
}

int writeall_command(Args argv) {
  for (const Weak<mbox_session>& session : mbox_sessions()) {
    if (session && !session->flags.bbs) write_from_sysop(session->socket, argv[1]);
  }
  return 0;
}

}  // namespace zorv
