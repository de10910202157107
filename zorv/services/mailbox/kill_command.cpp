#include <algorithm>

#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"
#include "zorv/services/mailbox/message_access.h"
#include "zorv/services/mailbox/user_commands.h"

namespace zorv {
namespace {

/// Traffic in the "nts" areas is killed by whoever takes it on for delivery.
bool may_kill(const mbox_session& session) {
  if (session.has(privilege::no_send) || session.has(privilege::no_read)) return false;
  return session.area.kind == AreaKind::own || starts_with_nocase(session.area.name, "nts") ||
         session.has(privilege::kill_others);
}

void kill_all(CurrentArea& area, bool only_read) {
  int killed = 0;
  for (message_list_entry& entry : area.messages) {
    if (only_read && !entry.has(message_mark::read)) continue;
    entry.status |= message_mark::killed;
    area.changed = true;
    ++killed;
  }
  out_printf("%d message%s killed!\n", killed, killed == 1 ? "" : "s");
}

void kill_message(CurrentArea& area, int n, bool undo) {
  uint16_t& status = area.message(n).status;
  status = static_cast<uint16_t>(undo ? status & ~message_mark::killed : status | message_mark::killed);
  area.changed = true;
  out_printf("Msg %d %sKilled.\n", n, undo ? "Un-" : "");
}

void kill_range(CurrentArea& area, MessageRange range, bool undo) {
  if (range.last < range.first) return report_invalid_number(range.last);
  if (range.first < 1) report_invalid_number(range.first);
  for (int n = std::max(range.first, 1); n <= range.last; ++n) {
    if (!area.holds(n)) return report_invalid_number(n);
    kill_message(area, n, undo);
  }
}

}  // namespace

int mbox_kill_command(Args argv, mbox_session* session) {
  CurrentArea& area = session->area;
  const bool undo = session->option == 'U';
  if (area.messages.empty()) {
    out_printf("No messages\n");
  } else if (!may_kill(*session)) {
    deny_permission();
  } else if (session->option == 'A' || session->option == 'M') {
    kill_all(area, session->option == 'M');
  } else if (argv.size() < 2) {
    kill_range(area, {area.current, area.current}, undo);
  } else {
    for (const std::string& word : argv.subspan(1)) kill_range(area, parse_message_range(word), undo);
  }
  return 0;
}

}  // namespace zorv
