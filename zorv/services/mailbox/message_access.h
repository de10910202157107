#pragma once

#include <string_view>

#include "zorv/services/mailbox/mailbox.h"
#include "zorv/services/store/header.h"

/// What the commands that work on messages have in common. Whatever answers the user may wait.
namespace zorv {

struct MessageRange {
  int first = 0;
  int last = 0;  ///< as typed, so it may be below `first`
};

/// "7" or "3-5".
MessageRange parse_message_range(std::string_view word);

void report_invalid_number(int n);

/// Whether the user may read here and there is something to read. If not, says why.
bool check_readable(const mbox_session& session);

/// Held messages are for sysops only.
bool may_see(const mbox_session& session, const message_list_entry& message);

/// The headers that are of interest to a person.
bool is_brief_header(HeaderType type);

}  // namespace zorv
