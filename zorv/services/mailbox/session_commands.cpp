// The commands by which users shape their own session, and end it.

#include <algorithm>

#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/files/log.h"
#include "zorv/kernel/files/paths.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/station.h"
#include "zorv/services/mailbox/prompts.h"
#include "zorv/services/mailbox/session.h"
#include "zorv/services/mailbox/user_commands.h"
#include "zorv/services/mailbox/user_record.h"

namespace zorv {
namespace {

void toggle(bool& flag) { flag = !flag; }

// Without a number it only shows the present length. Negative numbers become 0.
void set_page_length(Args argv, mbox_session& session) {
  if (argv.size() < 2) {
    out_printf("-more- after %d lines\n", session.lines_per_page);
  } else {
    session.lines_per_page = std::max(parse_decimal(argv[1]), 0);
  }
}

// Any word other than "on" or "off", or none, changes nothing and just reports the setting. It can
// be switched on before an address is known; the user is then asked to register one.
void set_reply_to(Args argv, mbox_session& session) {
  bool& on = session.flags.reply_to;
  if (argv.size() > 1 && equal_nocase(argv[1], "on")) on = true;
  if (argv.size() > 1 && equal_nocase(argv[1], "off")) on = false;
  out_printf("'Reply-to: %s' header is %sadded when sending mail.\n", on ? session.email.c_str() : "",
             on ? "" : "not ");
  if (on && session.email.empty()) out_put_string("Please 'register' to set your email reply-to address!\n");
}

// May return a pointer into the given string, so the result is good only as long as that string is
// unchanged.
const char* or_unknown(const std::string& text) { return text.empty() ? "Unknown" : text.c_str(); }

/// False for an empty answer, or none.
bool ask(mbox_session& session, const char* question) {
  // The answer stays in the session's line, which the next question overwrites, so the caller must
  // copy it first.
  out_put_string(question);
  mbox_getline(session);
  return !session.line.empty();
}

}  // namespace

// The option letter picks the setting, and no letter or an unknown one toggles expert mode.
// Nothing is stored here; the user record is written by the register and bye commands.
int mbox_xpert_command(Args argv, mbox_session* session) {
  MailboxFlags& flags = session->flags;
  switch (session->option) {
    case 'A': toggle(flags.area_in_prompt); break;
    case 'N': toggle(flags.node_in_prompt); break;
    case 'M': set_page_length(argv, *session); break;
    case 'R': set_reply_to(argv, *session); break;
    case 'P':
      toggle(flags.line_mode);
      out_printf("LINEMODE is now %sabled\n", flags.line_mode ? "en" : "dis");
      break;
    default: toggle(flags.expert);
  }
  return 0;
}

int mbox_register_command(Args, mbox_session* session) {
  mbox_session& user = *session;
  if (pc::File text = fopen_guarded(paths.Mregfile, "r")) send_paged(user, text);
  out_printf("Your current settings are:\nName = %s\n", or_unknown(user.personal_name));
  out_printf("AX.25 Homebbs Address  = %s\n", or_unknown(user.home_bbs));
  out_printf("Internet Email Address = %s\n\n", or_unknown(user.email));

  if (!ask(user, "First name.(CR=cancel)\n")) return 0;
  user.personal_name = user.line;
  if (!ask(user, "AX.25 homebbs.(CR=cancel all)\n")) return 0;
  user.home_bbs = to_upper(user.line);
  // The only optional answer: an empty line keeps the email address as it was, and the
  // registration still goes through.
  if (ask(user, "Internet Email.(CR=ignore)\n")) user.email = user.line;

  log_event(user.socket, "User %s - %s (AX.25 - %s) (Internet - %s) has registered.", user.name.c_str(),
            user.personal_name.c_str(), user.home_bbs.c_str(), user.email.c_str());
  update_user_record(user);
  return 0;
}

// Another mailbox identifies itself with this line, and from then on the session is treated as a
// BBS. The flags are only ever switched on here. A line that doesn't end in ']' is bad syntax and
// changes nothing.
int mbox_sid_command(Args argv, mbox_session* session) {
  if (argv.size() < 2 || !argv[1].ends_with(']')) return mbox_result::bad_syntax;
  // Its first letter has become the option.
  const std::string_view sid = argv[1];
  MailboxFlags& flags = session->flags;
  flags.bbs = true;
  if (session->option == 'R' && sid.starts_with("li")) flags.rli_peer = true;
  if (session->option == 'F') flags.f_option_peer = true;

  // Only what follows the last dash counts as features, so letters in the name or version aren't
  // mistaken for them. In "li-9.07-h$]" the search starts at "-h$]" and finds 'h' and '$', but no
  // 'm'. Without a dash the search starts at npos and finds nothing.
  const size_t dash = sid.rfind('-');
  const auto offers = [&](char feature) { return sid.find(feature, dash) != sid.npos; };
  // Both letters are needed; 'h' alone doesn't switch this on.
  if (offers('h') && offers('$')) flags.hierarchical = true;
  if (offers('m')) flags.message_ids = true;
  return 0;
}

// Writes the user's record and last-read marks first, while the session is intact, then returns
// leave, which ends the command loop.
int mbox_bye_command(Args, mbox_session* session) {
  update_user_record(*session);
  write_last_read(*session);
  // Tests the right and not the flag, so a user who merely toggled expert mode during the visit is
  // still thanked.
  if (!session->flags.bbs && !session->has(privilege::expert)) {
    out_printf("\nThank you %s, for calling %s ZORV.\n", name_to_greet(*session).c_str(),
               station.hostname.c_str());
    out_flush();
  }
  return mbox_result::leave;
}

}  // namespace zorv
