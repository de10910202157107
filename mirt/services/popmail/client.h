#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mirt/kernel/command/command.h"
#include "mirt/kernel/core/timer.h"
#include "platform/drive.h"

/// What the POP2 and POP3 clients share: their settings and the subcommands that set them, the reading
/// of replies, the temporary file and the move of its mail into the local mail file.
namespace mirt {

/// Each client has its own.
struct pop_client_settings {
  std::string mailbox;  ///< the local mail file's name, at most 18 characters
  uint32_t mailhost = 0;
  std::string user;  ///< at most 18 characters, as the password
  std::string password;
  uint16_t quiet = 0;  ///< 0 and 1 announce new mail on the output, 0 with a bell; the log takes it at 2 or 3
  timer_record timer;  ///< its expiry kicks a fetch
};

/// The client's own words in its texts.
struct pop_client_texts {
  const char* quiet_label;    ///< "POP2 quiet"
  const char* timer_label;    ///< "POP2 timer"
  const char* usage;          ///< of `userdata`
  const char* missing_label;  ///< before "Mailhost not set\n" and the others: "POP2 ", or ""
};

/// The subcommands `mailbox`, `mailhost` (may wait, for the name), `timer` and `userdata`; the words
/// start with the subcommand's own.
int pop_mailbox_command(Args argv, pop_client_settings& settings);
int pop_mailhost_command(Args argv, pop_client_settings& settings);
int pop_timer_command(Args argv, pop_client_settings& settings, const pop_client_texts& texts, int (*kick)());
int pop_userdata_command(Args argv, pop_client_settings& settings, const pop_client_texts& texts);

/// Prints each missing setting; true when none is missing.
bool pop_client_ready(const pop_client_settings& settings, const pop_client_texts& texts);

/// A reply line without its line end, at most `limit` characters, the rest of a longer one dropped. Null
/// when the connection has ended. May wait.
std::optional<std::string> pop_read_reply(int socket, size_t limit);

/// The temporary file of a fetch, in the mail directory, emptied.
pc::File pop_open_temporary(std::string_view name);
std::string pop_temporary_path(std::string_view name);

/// Puts the messages of the temporary file, which holds them as they were fetched, at the end of the mail
/// file; `message_starts` says where each begins. A message whose first line begins "From " keeps it as
/// its separator; any other gets `separator` in front, when there is one. The caller holds the mail
/// file's lock. False, with the mail file as it was, when anything failed.
bool pop_append_temporary(pc::File& temporary, std::span<const int64_t> message_starts,
                          std::string_view mailbox, std::string_view separator);

/// "New mail for ..." on the output at quiet 0 and 1.
void pop_new_mail_notice(const pop_client_settings& settings);

}  // namespace mirt
