// The sending side of a link, whichever end has called.

#include "zorv/kernel/files/log.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"
#include "zorv/services/forward/commands.h"
#include "zorv/services/forward/control_file.h"
#include "zorv/services/forward/forward.h"
#include "zorv/services/forward/message_text.h"
#include "zorv/services/forward/proposal.h"
#include "zorv/services/mailbox/mailbox.h"
#include "zorv/services/store/index.h"

namespace zorv {
namespace {

void mark_handled(CurrentArea& area, int n) {
  area.message(n).status |=
      area.kind == AreaKind::public_area ? message_mark::forwarded : message_mark::killed;
  area.changed = true;
  ++mbox_counters.forwarded;
}

/// False when the link is lost.
bool forward_message(mbox_session& session, int n, pc::File& text, const index_record& record,
                     const Proposal& proposal) {
  out_printf("%s\n", proposal.line.c_str());
  const auto answer = read_partner_line();
  if (!answer) return false;

  // A partner without a system identifier is a plain mailbox, which has just asked for the subject.
  if (session.flags.bbs && !starts_with_nocase(*answer, "O")) {
    if (starts_with_nocase(*answer, "N")) {
      log_event(session.socket, "MBOX bbs mail refused: %s\t%s", proposal.line.c_str(),
                std::string(strip_eol(*answer)).c_str());
      mark_handled(session.area, n);
    }
    return await_prompt();
  }

  if (!forward_send_body(text, record, proposal.bid)) {
    // Without the end mark, the partner drops what it has got.
    out_printf("\n*** Cannot find complete message body!\n");
    out_flush();
    return false;
  }
  out_printf("/EX\n");
  if (!await_prompt()) return false;
  log_event(session.socket, "MBOX bbs mail sent: %s ", proposal.line.c_str());
  mark_handled(session.area, n);
  return true;
}

/// False when the link is lost. An area that someone rewrites meanwhile is left for the next pass.
bool forward_area(mbox_session& session, const ForwardedArea& entry) {
  change_area(session, entry.name);
  CurrentArea& area = session.area;
  IndexReader index(area.name);
  for (int n = 1; n <= area.count(); ++n) {
    proc_yield();
    // Mail that has arrived since the index was opened is not in that view of it.
    const auto record = n <= index.header().count ? index.next() : read_index_record_at(n, area.name);
    if (!record || record->number != area.message(n).number) break;
    area.highest_seen = record->number;
    if (!waits_for_partner(*record, session.name, area.kind == AreaKind::public_area)) continue;

    pc::File text = open_area_text(area.name);
    if (!text_holds_message(text, *record)) break;
    const auto proposal = make_proposal_line(session, *record, entry.recipient);
    if (!proposal) continue;
    if (!forward_message(session, n, text, *record, *proposal)) return false;

    // Waiting for the lock in vain would cost the marks.
    if (!is_locked(paths.Mailspool, area.name)) update_area(session);
  }
  return true;
}

}  // namespace

bool forward_all_areas(mbox_session& session) {
  log_event(session.socket, "MBOX forwarding mail to: %s ", session.name.c_str());
  const bool partner_called = session.state != MailboxState::forwarding;
  if (partner_called) session.state = MailboxState::reverse_forwarding;

  bool link_up = true;
  if (const auto partner = forward_file_scan(session.name)) {
    const std::string area_before = session.area.name;
    for (const ForwardedArea& area : partner->areas) {
      if (link_up) link_up = forward_area(session, area);
    }
    change_area(session, area_before);
  }
  if (link_up && partner_called) out_printf("*** Done\n");
  return link_up;
}

int mbox_reverse_forward_command(Args, mbox_session* session) {
  return forward_all_areas(*session) ? 0 : mbox_result::leave;
}

}  // namespace zorv
