#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "mirt/services/mailbox/mailbox.h"

/// Talking with a partner mailbox: its lines, its prompts, and the records that stand for it.
namespace mirt {

/// The longest line read from a partner.
constexpr size_t partner_line_size = 128;

/// Another record of the same partner, ignoring case: in any state, or only forwarding.
bool partner_busy(const mbox_session& own, std::string_view name, bool any_state);

/// A line of the partner's, without its end: -1 when the link went down. May wait.
int partner_line(const mbox_session& record, std::string& line);

/// The partner's prompt ends in '>'.
bool is_prompt(std::string_view line);

/// Reads up to the partner's next prompt: false when the link went down. May wait.
bool await_prompt(const mbox_session& record);

/// Frees the record however the process ends.
struct RecordOwner {
  mbox_session* record;
  ~RecordOwner() { free_mbox_session(record); }
};

}  // namespace mirt
