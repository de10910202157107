// The users' command table, and the texts that name its commands.

#include "zorv/services/mailbox/user_commands.h"

#include "zorv/features.h"
#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/files/paths.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/station.h"
#include "zorv/net/ax25/settings.h"
#include "zorv/net/ip/ping.h"
#include "zorv/services/forward/commands.h"
#include "zorv/services/mailbox/prompts.h"
#include "zorv/services/mailbox/session.h"
#include "zorv/services/mailbox/settings.h"

namespace zorv {
namespace {

int alias_command(Args) { return print_mbox_aliases(); }

int comment_command(Args) { return 0; }

int gateway_ping_command(Args argv, mbox_session* session) {
  return session->has(privilege::telnet_gateway) ? mbox_ping_command(argv) : deny_permission();
}

// The first row of each letter is the one that the letter alone selects.
constexpr command_row<mbox_session> mbox_user_commands[] = {
    {"", mbox_read_next_command},
    {"?", mbox_help_command},
    {"area", mbox_area_command},
    {"alias", alias_command},
    {"bye", mbox_bye_command},
    {"connect", mbox_connect_command},
    {"convers", features::convers ? mbox_convers_command : nullptr},
    {"download", mbox_download_command},
    {"escape", mbox_escape_command},
    {"finger", mbox_finger_command},
    {"help", mbox_help_command},
    {"info", mbox_help_command},
    {"iheard", mbox_iheard_command},
    {"iproute", mbox_iproute_command},
    {"jheard", mbox_jheard_command},
    {"kill", mbox_kill_command},
    {"list", mbox_list_command},
    {"mboxuser", mbox_mboxuser_command},
    {"operator", mbox_operator_command},
    {"ports", mbox_ports_command},
    {"ping", gateway_ping_command, as_call, 2, "PI <host> [<len>] [<timeout>]"},
    {"read", mbox_read_command},
    {"send", mbox_send_command},
    {"register", mbox_register_command},
    {"telnet", mbox_telnet_command, as_call, 2, "T hostname"},
    {"upload", mbox_upload_command, as_call, 2, "U <filename>"},
    {"verbose", mbox_read_command},
    {"what", mbox_what_command},
    {"xpert", mbox_xpert_command},
    {"zap", mbox_zap_command, as_call, 2, "Z filename"},
    {"[", mbox_sid_command},
    {"f>", mbox_reverse_forward_command},
    {"@", mbox_sysop_challenge_command},
    {"***", mbox_linked_command},
    {";", comment_command},
};

constexpr const char* command_letters =
    features::convers ? "?,A,B,C,CONV,D,E,F,H,I,IH,IP,J,K,L,M,O,P,PI,R,S,T,U,V,W,X,Z >\n"
                      : "?,A,B,C,D,E,F,H,I,IH,IP,J,K,L,M,O,P,PI,R,S,T,U,V,W,X,Z >\n";

/// "lm" is `list` with the option M, and "[zorv-..." is `[` with the option Z. Blank when there is none.
char take_option_letter(std::string& line) {
  // These are the lower-case first letters that may carry an option. The caller lower-cases the
  // line before this test. Words such as "pi", "ih" and "ip" start with other letters, so they
  // keep their second letter.
  constexpr std::string_view commands_with_options = "aklrsvdu[mx";
  if (line.size() < 2 || is_blank(line[1]) || commands_with_options.find(line[0]) == line.npos) return ' ';
  // A third character that is not blank means a spelled-out word: "list" keeps its "i", while "lm
  // 5" goes on to give M. A line that starts with `[` is exempt, because its text runs on after
  // the letter.
  if (line.size() > 2 && !is_blank(line[2]) && line[0] != '[') return ' ';
  // The letter is read and blanked in one step, so "lm 5" becomes "l  5" and the parser sees the
  // plain command "l".
  return to_upper(std::exchange(line[1], ' '));
}

void print_summary() {
  std::string text;
  if (mailbox_settings.showalias && !mailbox_settings.aliases.empty()) {
    text = "Aliases:";
    for (const mbox_alias& alias : mailbox_settings.aliases) text += " " + alias.name;
    text += '\n';
  }
  // The alias text is passed as an argument, not as part of the format, so a percent sign in an
  // alias name is printed as it stands.
  out_printf(
      "%s"
      "Mail   : Area Kill List Read Send Verbose\n"
      "Gateway: Connect Escape Ports PIng Telnet\n"
      "File   : Download Upload What Zap\n"
      "General: ?-Help Bye %sFinger Help Info IHeard\n"
      "         IProute Jheard Mbox Operator Xpert\n\n",
      text.c_str(), features::convers ? "CONVers " : "");
}

/// A help file is named for an alias or a command, never by the user. Empty when the word is neither.
std::string help_topic(std::string_view word) {
  // Aliases are looked up first, so an alias hides a command of the same name. What is returned is
  // the stored name and not the word typed: "l" gives "list", the name that the help file must
  // bear.
  if (const mbox_alias* alias = find_mbox_alias(word)) return alias->name;
  const auto* row = find_command(mbox_user_commands, word);
  return row ? row->name : "";
}

}  // namespace

// Runs the line in `session.line`. All of it is lower-cased, arguments included, and
// `session.option` is set on each call, so that no letter is left over from the command before.
int mbox_parse_command(mbox_session& session) {
  std::string line = to_lower(skip_white(session.line));
  session.option = take_option_letter(line);
  // A bare number is a request to read that message: "12" becomes "read 12". No digit is among the
  // option commands, so the step above leaves such a line alone.
  if (all_digits(trim(line))) line.insert(0, "read ");
  return command_parse(mbox_user_commands, "Huh?", line, &session);
}

// Returns 0 so that a command can end with `return deny_permission()`, as `gateway_ping_command`
// does, and the refusal counts as an ordinary result.
int deny_permission() {
  out_put_string("Permission denied.\n");
  return 0;
}

// Whatever the flags, the prompt ends in ">" and a line end. Another mailbox gets nothing else. An
// expert in area n0abc at message 3, with the area flag set, sees "Area: n0abc (#3) >"; other
// users also get the command letters, after the aliases if those are shown.
void mbox_prompt(const mbox_session& session) {
  if (session.flags.bbs) {
    out_put_string(">\n");
    return;
  }
  std::string text = session.flags.node_in_prompt ? ax25_settings.node_prefix : "";
  if (session.flags.area_in_prompt) text += strprintf("Area: %s ", session.area.name.c_str());
  if (session.flags.expert) {
    text += strprintf("(#%d) >\n", session.area.current);
  } else {
    text += strprintf("Current msg# %d.\n", session.area.current);
    if (mailbox_settings.showalias) {
      for (const mbox_alias& alias : mailbox_settings.aliases) text += alias.name + ",";
    }
    text += command_letters;
  }
  out_put_string(text);
}

// Serves the rows `?`, `help` and `info`, and tells them apart by the word that was typed, which
// may be shortened to "i" or "h".
int mbox_help_command(Args argv, mbox_session* session) {
  if (argv[0] == "?") {
    print_summary();
    return 0;
  }
  const bool info = starts_with_nocase(argv[0], "i");
  std::string topic = argv.size() > 1 ? help_topic(argv[1]) : "";
  // No topic, or one that is neither an alias nor a command, falls back to the general text for
  // the command that was used.
  if (topic.empty()) {
    topic = info ? "info" : "help";
    // The version goes out before the file is tried, so a plain `info` has an answer even where
    // there is no info.hlp.
    if (info) out_printf("ZORV version %s\n", version_text);
  }
  if (pc::File file = fopen_guarded(strprintf("%s/%s.hlp", paths.Helpdir.c_str(), topic.c_str()), "r")) {
    send_paged(*session, file);
  } else if (!info) {
    out_put_string("No help available.\n");
  }
  return 0;
}

}  // namespace zorv
