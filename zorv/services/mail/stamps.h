#pragma once

#include <string>

#include "platform/clock.h"
#include "zorv/kernel/station.h"
#include "zorv/kernel/text/text.h"
#include "zorv/services/store/date.h"
#include "zorv/services/store/header.h"
#include "zorv/services/store/queue.h"

/// Header lines that the node makes, each with its line end.
namespace zorv {

inline std::string header_line(HeaderType type, const std::string& value) {
  return header_name(type) + value + '\n';
}

inline std::string date_line() { return header_name(HeaderType::date) + format_mail_date(pc::now()); }

inline std::string message_id_line() {
  return header_line(HeaderType::message_id,
                     strprintf("<%ld@%s>", next_message_number(), station.hostname.c_str()));
}

/// `hop` is "by host", or more. An area's index takes the message's number and time from the second line.
inline std::string received_lines(const std::string& hop) {
  return strprintf("%s%s with SMTP\n\tid AA%ld ; %s", header_name(HeaderType::received), hop.c_str(),
                   next_message_number(), format_mail_date(pc::now()).c_str());
}

}  // namespace zorv
