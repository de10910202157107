// A user's visit: the greeting, then one command after another.

#include "zorv/kernel/command/top_level.h"
#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/files/log.h"
#include "zorv/kernel/files/paths.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/socket/tcp_server.h"
#include "zorv/kernel/station.h"
#include "zorv/net/ax25/settings.h"
#include "zorv/services/common/dialogue.h"
#include "zorv/services/common/port_argument.h"
#include "zorv/services/common/telnet_codes.h"
#include "zorv/services/mailbox/commands.h"
#include "zorv/services/mailbox/prompts.h"
#include "zorv/services/mailbox/reports.h"
#include "zorv/services/mailbox/session.h"
#include "zorv/services/mailbox/settings.h"
#include "zorv/services/mailbox/user_record.h"

namespace zorv {
namespace {

// The session is already in the list when this runs, so the count includes the caller: someone
// alone is told "Currently 1 user."
void greet(mbox_session& session) {
  const std::string node = session.family == MailboxFamily::tcp
                               ? station.hostname
                               : ax25_addr_to_text(ax25_settings.defaults.bbscall);
  const int users = static_cast<int>(mbox_sessions().size());
  out_printf("\nWelcome %s,\n", name_to_greet(session).c_str());
  out_printf("to the %s TCP/IP Mailbox (ZORV %s).\n", node.c_str(), version_text);
  out_printf("Currently %d user%s.\n", users, users == 1 ? "" : "s");
  if (!station.third_party) out_put_string("Third Party mail is not permitted.\n");
  out_put_char('\n');
  // Without a message of the day the greeting just ends here.
  if (pc::File motd = fopen_guarded(paths.Motdfile, "r")) send_paged(session, motd);
}

// Users start in the area that bears their own name. The list of other areas is asked for quietly,
// so nothing is said when none has new mail.
void show_mail(mbox_session& session) {
  enter_area(session, session.name);
  if (mailbox_settings.newmail) list_new_mail_areas(session, true);
  if (mailbox_settings.ask_to_register && session.personal_name.empty()) {
    out_put_string("\n\aPlease type 'REGISTER' at the > prompt.\n");
  }
}

// Sets up the session's flags and record before anything is sent. A BBS gets only the
// identification line and then the prompt; an expert skips the greeting but still sees the mail.
void begin_visit(mbox_session& session) {
  ++mbox_counters.logins;
  log_event(session.socket, "MBOX open");
  session.flags.bbs = session.has(privilege::bbs);
  // The BBS flag wins: a caller with both rights is treated as a BBS and not as an expert.
  session.flags.expert = !session.flags.bbs && session.has(privilege::expert);
  load_user_record(session);
  session.state = MailboxState::idle;

  out_put_string(mbox_own_sid());
  if (session.flags.bbs) return;
  if (!session.flags.expert) greet(session);
  show_mail(session);
}

// An alias must match the whole line, not just its first word. Its expansion replaces the line and
// isn't looked up again, so an alias can't lead to another one or to itself.
int run_line(mbox_session& session) {
  if (const mbox_alias* alias = find_mbox_alias(session.line)) {
    session.line = alias->expansion;
    // The operator wrote it, so it runs whatever the user's rights are.
    if (session.line.starts_with('@')) {
      // An expansion "@ping host" runs "ping host" as a console command. Its result is dropped, so
      // such an alias can't end the visit.
      run_command(session.line.substr(1));
      return 0;
    }
  }
  return mbox_parse_command(session);
}

/// Returns whether the user's own area has grown.
bool catch_up_with_mail(mbox_session& session) {
  // No area was entered for a BBS at the start of the visit, so there is nothing to bring up to
  // date.
  if (session.flags.bbs) return false;
  // Counted before update_area runs, as that brings the session's view of the area up to date.
  const bool arrived = new_mail_count(session) > 0;
  // A question about a busy area would be answered into the same line.
  const std::string line = session.line;
  update_area(session);
  session.line = line;
  return arrived;
}

// The hint names the command that leads back to the user's own area, and is left out if they are
// already there.
void announce_new_mail(const mbox_session& session) {
  out_put_string("You have new mail. ");
  if (session.area.kind != AreaKind::own) out_printf("Change area with 'A %s'. ", session.name.c_str());
  out_put_string("Please Kill when read!\n");
}

// New mail is looked for before the command runs but announced after its output, so that the
// notice stands just above the next prompt. The loop ends when the connection is lost or a command
// returns leave, and then neither notice nor prompt follows.
void run_commands(mbox_session& session) {
  mbox_prompt(session);
  while (mbox_getline(session) != LineInput::ended) {
    const bool new_mail = catch_up_with_mail(session);
    const int result = run_line(session);
    if (result == mbox_result::leave) return;
    if (result == mbox_result::bad_syntax) out_put_string("Bad syntax.\n");
    if (new_mail) announce_new_mail(session);
    mbox_prompt(session);
    session.state = MailboxState::idle;
  }
}

}  // namespace

// The letters after the last dash are the features offered, in the place where mbox_sid_command
// looks for them in the line of another mailbox.
std::string mbox_own_sid() { return strprintf("[ZORV-%s-IHM$]\n", version_text); }

// Runs one visit from connection to clean-up. The process's input and output are set first, so
// that even the refusal for too many sessions reaches the caller.
void mailbox_server(Socket connection) {
  take_over_connection(connection);
  current_process->input = connection;
  current_process->output = connection;

  Owned<mbox_session> session = new_mbox_session();
  if (!session) {
    out_put_string("Too many mailbox sessions\n");
    // The process ends right after this, so it first gives the refusal time to arrive.
    drain_output(connection);
    return;
  }
  sock_set_flush_char(connection, no_flush_char);
  // From here on the session holds the socket and the local variable must not be used.
  session->socket = std::move(connection);

  if (mbox_login(*session)) {
    begin_visit(*session);
    run_commands(*session);
    log_event(session->socket, "MBOX exit: %s", session->name.c_str());
  }
  // Reached after a refused login as well, so that text already written is still delivered and the
  // session leaves the list.
  free_mbox_session(std::move(session));
}

int telnet_start_command(Args argv) {
  return tcp_server_start(port_argument(argv, telnet::port), mailbox_process_name, mailbox_server,
                          mailbox_stack_words);
}

// Takes its port the same way as the start command, so a server started on another port needs that
// port here too.
int telnet_stop_command(Args argv) { return tcp_server_stop(port_argument(argv, telnet::port)); }

}  // namespace zorv
