#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mirt/kernel/command/command.h"
#include "mirt/services/mailbox/mailbox.h"
#include "mirt/services/store/store.h"

/// What message entry decides before a message is written: the recipient line, bulletin ids that the
/// node has seen, the sysop's address rules and who may be sent to without third-party mail.
namespace mirt {

/// Reads "name [@ host] [< from] [$ id]" from the words after the command into the record's to, from
/// and bulletin id (typed to cleared): 0, or -1 for no words or a bad syntax, a control character in
/// a value among them.
int mbox_recipients_parse(Args argv, mbox_session& record);

/// Whether the bulletin id is the node's own or is in the history.
bool bid_known(std::string_view bulletin_id);

/// The address as the first rule of "/spool/rewrite" that matches it makes it; none when no rule does.
std::optional<std::string> rewrite_address(std::string_view address);

/// Whether the address may be sent to without third-party mail: the node, "sysop" or a public area.
bool mbox_local_address(std::string_view address);
/// `mbox_local_address` of the record's recipient.
bool mbox_local_recipient(const mbox_session& record);

/// Writes the message's header into a new temporary message file of the record: 0, or -1 when the file
/// cannot be made or written.
int mbox_header_write(mbox_session& record, const RecipientList& cc, const std::string& reply_text);

/// `send`, and its types: sb, sp, st, sr [n] (a reply), sf (the current message passed on). A peer that
/// sent a system identifier gets the short answers; -2 ends its session where a prompt would tell it
/// that a message was stored that was not. May wait.
int mbox_send_command(Args argv, mbox_session* record);

}  // namespace mirt
