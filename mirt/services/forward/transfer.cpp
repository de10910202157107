// A forwarding pass: every waiting message of a partner's areas proposed and, when the partner takes
// it, sent. Both the calling session and a partner's `f>` run one.

#include "mirt/kernel/files/log.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/release.h"
#include "mirt/services/areas/areas.h"
#include "mirt/services/forward/forward.h"
#include "mirt/services/forward/forward_file.h"
#include "mirt/services/forward/message_text.h"
#include "mirt/services/forward/partner.h"

namespace mirt {
namespace {

/// Proposes message `n` and, when the partner takes it, sends it. -1 when the link went down.
int forward_message(mbox_session& record, int n, std::string_view target, bool bulletin) {
  std::string proposal;
  std::string subject;
  if (make_proposal_line(record, n, target, proposal, &subject, bulletin) != 0) return 0;
  out_put_string(proposal);
  out_flush();
  std::string answer;
  if (partner_line(record, answer) == -1) return -1;
  const bool identified = record.sid_flags & sid_mailbox;
  const std::string shown(strip_newline(proposal));
  const char first = answer.empty() ? '\0' : to_upper(answer[0]);
  bool handled = false;
  if (first == 'O' || !identified) {
    out_printf("%s\n", subject.c_str());
    forward_r_line(record, n);
    out_printf("%c\n", ctrl_z);
    out_flush();
    if (!await_prompt(record)) return -1;
    log_event(record.socket, "MBOX bbs mail sent: %s ", shown.c_str());
    handled = true;
  } else if (first == 'N') {
    log_event(record.socket,
              release::mirt4 ? "MBOX bbs mail refused: %s\n-> %s" : "MBOX bbs mail refused: %s: %s",
              shown.c_str(), answer.c_str());
    if (!await_prompt(record)) return -1;
    handled = true;
  } else if (!await_prompt(record)) {
    return -1;
  }
  if (handled) {
    record.message_list[n].flags |= bulletin ? message_forwarded : message_killed;
    record.modified = 1;
  }
  return 0;
}

/// Leaves the area that a pass entered for the one that the record was in before.
void return_to_area(mbox_session& record, const std::string& before) {
  if (!before.empty()) {
    mbox_change_area(record, before);
    return;
  }
  mail_area_update(record);
  record.area.clear();
  record.area_label.clear();
}

}  // namespace

int forward_all_areas(Args, mbox_session* record) {
  mbox_session& r = *record;
  if (r.guest != guest_none) return -3;
  log_event(r.socket, "MBOX forwarding mail to: %s ", r.name.c_str());
  const bool reverse = r.state != mbox_state::forward;
  if (reverse) r.state = mbox_state::revfwd;
  bool lost = false;
  // Two links with one partner at once: only one of them proposes, so nothing goes twice.
  std::optional<ForwardBlock> block;
  if (!partner_busy(r, r.name, false)) block = forward_file_open(r.name);
  if (block) {
    const std::string before = r.area;
    for (const std::string& text : block->areas) {
      const auto area = area_line(text);
      if (!area) continue;
      mbox_change_area(r, area->area);
      const bool bulletin = is_public_area(area->area);
      for (int n = 1; n <= r.message_count && !lost; ++n)
        lost = forward_message(r, n, area->target, bulletin) == -1;
      if (lost) break;
    }
    return_to_area(r, before);
  }
  if (lost) return -2;
  if (reverse) {
    out_put_string("*** Done\n");
    if constexpr (release::mirt4) {
      if (r.sid_flags & sid_rli) return mbox_quit_command({}, record);
    }
  }
  return 0;
}

}  // namespace mirt
