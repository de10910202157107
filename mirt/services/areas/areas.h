#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mirt/kernel/command/command.h"
#include "mirt/services/mailbox/mailbox.h"
#include "mirt/services/store/store.h"

/// The message areas: a user's own mail file or a public area, copied into a working copy while the
/// user is in it, with the list of its messages in memory. Every copy, rescan and rewrite of an area
/// file holds the area's lock file, and a rewrite picks up growth under the same lock that it rewrites
/// under; area changes of all mailbox processes are one at a time.
namespace mirt {

/// Flags of a `message_list_entry`.
enum : uint16_t { message_killed = 1, message_read = 2, message_forwarded = 4 };

/// The mailbox's header names, in the order that `mail_header_kind` numbers them.
enum : int {
  header_approved,
  header_from,
  header_to,
  header_date,
  header_message_id,
  header_subject,
  header_received,
  header_sender,
  header_reply_to,
  header_status,
  header_bbs_type,
  header_forwarded_to,
  header_cc,
  header_return_receipt_to,
  header_apparently_to,
  header_errors_to,
  header_organization,
  header_unknown = 18,
};
extern const char* const header_names[17];

/// -1 when the line has no ':' before its first blank; else the number of the header name that begins
/// it, ignoring case, or `header_unknown`.
int mail_header_kind(std::string_view line);

/// The text between a line's first '<' and the '>' after it; none without both.
std::optional<std::string> bracketed_address(std::string_view line);

/// The address of a header line: between '<' and '>', else the first word after the first ':' (of a
/// continuation line, the first word), comments in parentheses skipped. None when there is no word.
std::optional<std::string> extract_address(std::string_view line, bool continuation);

/// Whether "/spool/areas" lists the area.
bool is_public_area(std::string_view name);

/// Leaves the current area and enters `name`. May wait.
void mbox_change_area(mbox_session& record, std::string_view name);

/// Leaves the current area, rewriting its file when something changed: 0, or -1 when the file could
/// not be written or the lock was refused. May wait.
int mail_area_update(mbox_session& record);

/// Picks up changes of the area file: 1 when the user would not wait for the lock. May wait.
int area_rescan(mbox_session& record);

/// The growth of the user's own mail file since the last call.
int32_t own_mail_growth(mbox_session& record);

/// Copies message `n` of the working copy to the stream, its header too unless `skip_header`: 0, or
/// -1 after "No messages\n" or "Error writing mail file\n".
int area_copy_message(mbox_session& record, int n, pc::File& stream, bool skip_header);

/// Prepares a reply to message argv[1] (or the current one): recipient, Cc list and "In-Reply-To:"
/// text; the subject is left in the record's line. 0, or -1 after the reason.
int reply_setup(Args argv, mbox_session& record, RecipientList& cc, std::string& reply_text);

/// Writes the prompt, reads one key with the far end's echo off and erases the prompt again: the key,
/// or -1 when the connection ended. May wait.
int mbox_prompt_key(const char* prompt, bool discard);

/// The user commands of the areas.
int mbox_area_command(Args argv, mbox_session* record);
int area_list_command(Args argv, mbox_session* record);
int area_read_command(Args argv, mbox_session* record);
int area_kill_command(Args argv, mbox_session* record);
int mbox_read_next_command(Args argv, mbox_session* record);

}  // namespace mirt
