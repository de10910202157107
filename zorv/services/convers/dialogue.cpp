/*
 * Turns the lines a user types into calls on the conference. convers_command_loop reads a line and
 * hands it to run_line, which passes plain text to convers_say and looks up a slash command in a
 * table whose handlers answer through reply. The user's state steers this: while it is logging_in
 * only /name runs, and once it is dead the loop ends, signs the user off and reaps. convers_admit
 * gives the user its name and host and signs it on, whichever road it came by.
 */
#include "zorv/services/convers/dialogue.h"

#include <algorithm>

#include "platform/clock.h"
#include "zorv/kernel/core/clock.h"
#include "zorv/kernel/core/timer.h"
#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/files/paths.h"
#include "zorv/kernel/files/users.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/socket/transfer.h"
#include "zorv/kernel/station.h"
#include "zorv/kernel/text/text.h"
#include "zorv/services/convers/channels.h"
#include "zorv/services/convers/convers.h"
#include "zorv/services/mailbox/mailbox.h"

namespace zorv {
namespace {

constexpr size_t longest_line = 255;
// Cuts the channel word of /name only; the mailbox road hands its word to convers_admit uncut.
constexpr size_t channel_word_length = 6;

void reply(const convers_connection& user, std::string_view text) { convers_tell(user.socket, text); }

void reply_range(const convers_connection& user) {
  reply(user, strprintf("* range 0..%d.\n", highest_channel));
}

/// False when there is no such file.
bool send_text_file(const convers_connection& user, const std::string& path) {
  pc::File file = fopen_guarded(path, "r");
  if (!file) return false;
  // A transfer leaves ASCII mode on, but the compressed port speaks bare line feeds.
  const SocketMode mode = sock_mode(user.socket);
  send_file_over_socket(file, user.socket, false);
  sock_set_mode(user.socket, mode);
  return true;
}

// The first line whose first word is the user's name, in either case, supplies the text. next_word
// takes the name off the front, so only what follows is kept.
void look_up_personal_text(convers_connection& user) {
  if (pc::File file = fopen_guarded(paths.Cinfo, "r")) {
    while (const auto line = file.read_line()) {
      std::string_view text = strip_eol(*line);
      if (!equal_nocase(next_word(text), user.name)) continue;
      // A line that holds nothing but the name ends the search as well: the text is then empty and
      // the hint below is not sent.
      user.personal = text.substr(0, personal_text_length);
      return;
    }
  }
  reply(user, "*** Type /personal <your name> <your QTH>.\n");
}

/// What follows the slash: the command's word as it was typed, and the rest of the line.
struct Typed {
  // Both views point into the line held by convers_command_loop and die with the next read, so a
  // handler must copy what it keeps.
  std::string_view word;
  std::string_view rest;
};

// "/name n0call 12" gives the name n0call and the channel word 12. A refused name needs no answer
// here, because convers_check_name has already replied and signed the user off.
void convers_user_name_command(convers_connection& user, Typed typed) {
  const std::string_view name = next_word(typed.rest).substr(0, convers_name_length);
  if (name.empty() || !convers_check_name(user, name)) return;
  convers_admit(user, ConversRoad::login, name, next_word(typed.rest).substr(0, channel_word_length));
}

void convers_user_quit_command(convers_connection& user, Typed) { convers_sign_off(user); }

void convers_user_help_command(convers_connection& user, Typed) {
  if (!send_text_file(user, paths.Helpdir + "/convers.hlp")) reply(user, "No help available. /q to quit\n");
}

void convers_user_channel_command(convers_connection& user, Typed typed) {
  const std::string_view word = next_word(typed.rest);
  if (word.empty()) {
    return reply(user, "* On channel " + channel_label(user.channel) + ".\n" + channel_note(user.channel) +
                           channel_list());
  }
  const auto channel = find_channel(word);
  if (!channel) return reply_range(user);
  // Caught before the switch, so convers_switch_channel is not called for the channel the user is
  // on.
  if (*channel == user.channel) return reply(user, strprintf("*** Already on channel %d.\n", *channel));
  convers_switch_channel(user, *channel);
  reply(user, "*** Now on channel " + channel_label(*channel) + ".\n" + channel_note(*channel));
}

// Mailbox users at their prompt are searched before the conference, so a name present in both is
// invited at the mailbox. Only the first match is told, and a name found in neither gets no reply.
void convers_user_invite_command(convers_connection& user, Typed typed) {
  const std::string_view word = next_word(typed.rest);
  // A host part is dropped: "n0call@node" looks for n0call. Without an '@', find gives npos and
  // the whole word is kept.
  const std::string target = to_lower(word.substr(0, word.find('@')));
  if (target.empty()) return;
  const auto invite = [&](int socket, const std::string& plea, const std::string& host) {
    convers_tell(socket, strprintf("\n\a*** Msg frm %s at%s ...\n%s\n\n", user.name.c_str(),
                                   convers_time_text(pc::now()).c_str(), plea.c_str()));
    reply(user, strprintf("*** sent to %s @ %s\n", target.c_str(), host.c_str()));
  };

  for (const mbox_session* idle : mbox_users_at_prompt()) {
    if (!equal_nocase(idle->name, target)) continue;
    return invite(idle->socket, strprintf("Pse hit 'CONV %d' to join convers.", user.channel),
                  "BBS@" + station.hostname);
  }
  for (const convers_connection* other : convers_users()) {
    // convers_admit stores names in lower case, as target is here, so a plain comparison will do;
    // the mailbox names above need the caseless one.
    if (other->name != target) continue;
    if (other->channel == user.channel) {
      return reply(user, strprintf("*** User %s is already on this channel.\n", target.c_str()));
    }
    return invite(other->socket, strprintf("Pse join ch. %d.", user.channel), station.convers_hostname);
  }
}

void convers_user_msg_command(convers_connection& user, Typed typed) {
  // Cut to the same length as convers_admit cuts names, so that a name typed in full still finds
  // its shortened form.
  const std::string target = to_lower(next_word(typed.rest).substr(0, convers_name_length));
  // next_word has taken the target off, so rest is the message. A blank message is dropped without
  // a reply; otherwise a false result from convers_whisper leads to the reply below.
  if (trim(typed.rest).empty() || convers_whisper(user, target, typed.rest)) return;
  reply(user, strprintf("*** No such user: %s.\n", target.c_str()));
}

void convers_user_personal_command(convers_connection& user, Typed typed) {
  if (typed.rest.empty()) return reply(user, strprintf("*** data set to: %s\n", user.personal.c_str()));
  user.personal = typed.rest.substr(0, personal_text_length);
}

// Serves both the sounds and the verbose rows. The word as typed, perhaps just "s" or "v", tells
// which flag is meant.
void convers_user_sounds_command(convers_connection& user, Typed typed) {
  bool& flag = starts_with_nocase(typed.word, "s") ? user.sounds : user.verbose;
  const std::string_view answer = next_word(typed.rest);
  if (answer.empty()) return reply(user, "*** " + std::string(typed.word) + (flag ? " yes\n" : " no\n"));
  // Only an answer that begins with n, such as "no", clears the flag; another word sets it.
  flag = !starts_with_nocase(answer, "n");
}

void convers_user_version_command(convers_connection& user, Typed) {
  reply(user, strprintf("ZORV%s, Uptime: %s, Core: %u\n", version_text, format_duration(secclock()).c_str(),
                        heap_available()));
}

void convers_user_who_command(convers_connection& user, Typed typed) {
  reply(user, "*** " + format_ctime(pc::now()) + convers_show_users(next_word(typed.rest)));
}

// The order of rows matters, since run_line takes the first name that begins with the typed word:
// /w is who and needs /wr to be write, while /v and /ver are verbose and /vers is version. A new
// row placed early can take over an abbreviation in use.
constexpr struct {
  const char* name;
  void (*handler)(convers_connection&, Typed);
  ConversState works_in = ConversState::user;
} convers_slash_commands[] = {
    {"?", convers_user_help_command},
    {"bye", convers_user_quit_command},
    {"channel", convers_user_channel_command},
    {"exit", convers_user_quit_command},
    {"help", convers_user_help_command},
    {"invite", convers_user_invite_command},
    {"msg", convers_user_msg_command},
    {"name", convers_user_name_command, ConversState::logging_in},
    {"personal", convers_user_personal_command},
    {"quit", convers_user_quit_command},
    {"sounds", convers_user_sounds_command},
    {"verbose", convers_user_sounds_command},
    {"version", convers_user_version_command},
    {"who", convers_user_who_command},
    {"write", convers_user_msg_command},
};

void run_line(convers_connection& user, std::string_view line) {
  const bool logged_in = user.state == ConversState::user;
  if (!line.starts_with('/')) {
    // Plain text typed before login is discarded without a reply.
    if (logged_in) convers_say(user, line);
    return;
  }
  Typed typed{.rest = line.substr(1)};
  typed.word = next_word(typed.rest);
  for (const auto& row : convers_slash_commands) {
    if (!starts_with_nocase(row.name, typed.word)) continue;
    // A command found in the wrong state ends the search silently, so /name does nothing for a
    // user who is already logged in.
    if (row.works_in == user.state) row.handler(user, typed);
    return;
  }
  if (logged_in)
    reply(user, "*** Unknown command '/" + std::string(typed.word) + "'. Type /HELP for help.\n");
}

bool read_line(const convers_connection& user, std::string& line) {
  sock_set_flush_char(user.socket, '\n');
  sock_flush(user.socket);
  // Lives for this one read, so the idle time of tdisc seconds starts afresh with each line. A
  // result of 0 or less ends the command loop.
  const Alarm idle(seconds_to_ms(convers_settings.tdisc));
  return sock_read_line(user.socket, line, longest_line) > 0;
}

}  // namespace

bool convers_check_name(convers_connection& user, std::string_view name) {
  const auto rights = user_permissions_lookup(name, std::nullopt, PermissionWord::confperm);
  // The test leaves out the suffix: n0call-5 is judged as n0call, and sysop-1 as sysop, which is
  // refused because the digit of its suffix does not count.
  const std::string_view call = name.substr(0, name.find('-'));
  if (rights && !(rights->permissions & privilege::no_convers) && call.size() >= 3 &&
      std::any_of(call.begin(), call.end(), is_digit)) {
    return true;
  }
  reply(user, "Permission denied.\n");
  convers_sign_off(user);
  return false;
}

void convers_admit(convers_connection& user, ConversRoad road, std::string_view name,
                   std::string_view channel_word) {
  user.name = to_lower(name.substr(0, convers_name_length));
  user.host = station.convers_hostname;
  reply(user, strprintf("Conference @ %s  Type /HELP for help.\n", user.host.c_str()));
  send_text_file(user, paths.ConvMotd);
  // Sending the texts may wait, and the user can be signed off meanwhile; a dead user must not be
  // signed on.
  if (user.state == ConversState::dead) return;

  // A word that is no valid channel brings the range as a reply but does not stop the admission:
  // the user is signed on with the channel it already had.
  if (const auto channel = parse_channel_number(channel_word); !channel) {
    reply_range(user);
  } else if (!channel_word.empty()) {
    user.channel = *channel;
  }
  convers_sign_on(user);
  // The note comes before the personal text lookup, and its possible hint, on the login road and
  // after it on the mailbox road. The ax25 road gets no note.
  if (road == ConversRoad::login) reply(user, channel_note(user.channel));
  look_up_personal_text(user);
  if (road == ConversRoad::mailbox) reply(user, channel_note(user.channel));
}

void convers_command_loop(convers_connection& user) {
  // The state is tested before the read, so a user refused or signed off earlier is not waited
  // for.
  for (std::string line; user.state != ConversState::dead && read_line(user, line);) {
    run_line(user, strip_eol(line));
    // What was queued for the others leaves before the next line adds to it.
    proc_yield();
  }
  // Reached after /quit too, where the user has been signed off already, so convers_sign_off must
  // bear a second call.
  convers_sign_off(user);
  convers_reap();
}

}  // namespace zorv
