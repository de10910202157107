/*
 * Checks the shared session table for another record of a partner, and reads the partner's lines
 * until one ends in the prompt character.
 */
#include "mirt/services/forward/partner.h"

#include "mirt/kernel/text/text.h"

namespace mirt {

bool partner_busy(const mbox_session& own, std::string_view name, bool any_state) {
  for (const auto& other : mbox_sessions) {
    // Slots can be empty, and the caller's own record must not count as a second link.
    if (!other || other.get() == &own || !equal_nocase(other->name, name)) continue;
    if (any_state || other->state == mbox_state::forward || other->state == mbox_state::revfwd) return true;
  }
  return false;
}

int partner_line(const mbox_session& record, std::string& line) {
  return mbox_getline(record.socket, &line, partner_line_size, -1);
}

bool is_prompt(std::string_view line) { return !line.empty() && line.back() == '>'; }

bool await_prompt(const mbox_session& record) {
  std::string line;
  for (;;) {
    if (partner_line(record, line) == -1) return false;
    if (is_prompt(line)) return true;
  }
}

}  // namespace mirt
