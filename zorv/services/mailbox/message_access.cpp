#include "zorv/services/mailbox/message_access.h"

#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"

namespace zorv {

MessageRange parse_message_range(std::string_view word) {
  const int first = parse_decimal(word);
  const size_t dash = word.find('-', 1);
  return {first, dash == std::string_view::npos ? first : parse_decimal(word.substr(dash + 1))};
}

void report_invalid_number(int n) { out_printf("Invalid Message number %d\n", n); }

bool check_readable(const mbox_session& session) {
  if (session.has(privilege::no_read)) {
    deny_permission();
    return false;
  }
  if (session.area.messages.empty()) {
    out_printf("No messages\n");
    return false;
  }
  return true;
}

bool may_see(const mbox_session& session, const message_list_entry& message) {
  return !message.has(message_mark::held) || session.is_sysop();
}

bool is_brief_header(HeaderType type) {
  switch (type) {
    case HeaderType::from:
    case HeaderType::to:
    case HeaderType::date:
    case HeaderType::subject:
    case HeaderType::reply_to:
    case HeaderType::cc:
    case HeaderType::apparently_to: return true;
    default: return false;
  }
}

}  // namespace zorv
