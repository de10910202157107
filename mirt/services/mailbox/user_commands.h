#pragma once

#include "mirt/kernel/command/command.h"
#include "mirt/services/mailbox/mailbox.h"

/// The commands that a mailbox user types. Each takes the user's record and returns 0, -1 for a bad
/// command, -2 to end the session, -3 for "Permission denied", 1 for "Bad syntax", or 2 to end a
/// forwarding exchange.
namespace mirt {

extern const command_table<mbox_session> mbox_user_commands;

/// The file as a uuencoded block under `name`, flushing the socket after each line. Returns the bytes
/// sent. May wait.
long uuencode_file(pc::File& file, int s, const std::string& name);

/// `sysop digits [code]` of the console: the answer to one group of the sysop challenge. mirt4's
/// `sysop code` sets the code, as mirt's `setsysop` does.
int sysop_command(Args argv);

}  // namespace mirt
