#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/drive.h"
#include "zorv/kernel/command/command.h"

namespace zorv {

struct mbox_session;

/// What is known about a message that a user or a BBS is sending, apart from its text.
struct Draft {
  char type = ' ';  ///< the send command's option letter
  std::string recipient{};
  std::string typed_recipient{};  ///< only when a rewrite rule has changed it
  std::string sender{};           ///< the author, when someone else passes the message on
  std::string bid{};
  std::string subject{};
  std::vector<std::string> cc{};
  std::string extra_header{};
};

/// From "name [@ host] [< sender] [$ bid]", with or without blanks around the markers.
std::optional<Draft> parse_send_arguments(Args words);

/// A reply to that message of the current area. May wait, to say that there is no such message.
std::optional<Draft> reply_setup(const mbox_session& session, int n);

/// The Cc header, folded; empty without such recipients.
std::string format_cc_header(const Draft& draft);

void write_message_headers(pc::File& work, const mbox_session& session, const Draft& draft);
void append_signature(pc::File& work, const mbox_session& session, const Draft& draft);

/// Queues the message for all its recipients, local ones too. May wait.
bool queue_draft(pc::File& work, const mbox_session& session, const Draft& draft);

}  // namespace zorv
