// The calling side of a link.

#include "zorv/kernel/console/status_line.h"
#include "zorv/kernel/files/log.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/services/forward/forward.h"
#include "zorv/services/forward/script.h"
#include "zorv/services/mailbox/mailbox.h"
#include "zorv/services/mailbox/prompts.h"

namespace zorv {
namespace {

void take_link(mbox_session& session, const Socket& link) {
  session.state = MailboxState::forwarding;
  session.family = sock_type(link) == SocketType::tcp ? MailboxFamily::tcp : MailboxFamily::ax25;
  session.socket = current_process->input = current_process->output = link;
  sock_set_owner(link, current_process);
  sock_set_flush_char(link, no_flush_char);
}

/// Reads the greeting. A partner that has named its system and features in it gets ours.
bool exchange_identifiers(mbox_session& session) {
  for (;;) {
    const auto line = read_partner_line();
    if (!line) return false;
    if (line->starts_with('[')) {
      session.line = strip_eol(*line);
      mbox_parse_command(session);
    }
    if (is_prompt(*line)) break;
  }
  discard_queued_input();
  if (!session.flags.bbs) return true;
  out_printf("%s\n", std::string(strip_eol(mbox_own_sid())).c_str());
  return await_prompt();
}

/// "F>" both gives the partner its turn and is our prompt. Its "*** Done" fails as a command, and so
/// ends the exchange.
void take_reverse_mail(mbox_session& session) {
  do {
    session.state = MailboxState::forwarding;
    out_printf("F>\n");
  } while (mbox_getline(session) != LineInput::ended && mbox_parse_command(session) >= 0);
}

void converse(mbox_session& session) {
  const auto partner = forward_file_scan(session.name);
  if (!partner || !run_script(*partner) || !exchange_identifiers(session)) return;
  if (forward_all_areas(session) && session.flags.bbs) take_reverse_mail(session);
}

}  // namespace

void forward_session(const std::string& partner, const std::string& connect_line) {
  Owned<mbox_session> session = new_mbox_session();
  if (!session) return;
  session->name = partner;
  session->state = MailboxState::attempting_forward;
  {
    const Counted forwarding(status_counts.forward);
    const Socket link = forward_connect(connect_line);
    if (!link) return;
    take_link(*session, link);
    converse(*session);
  }
  log_event(session->socket, "MBOX fwd exit: %s", partner.c_str());
  free_mbox_session(std::move(session));
}

}  // namespace zorv
