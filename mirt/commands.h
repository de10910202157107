#pragma once

#include "mirt/kernel/command/command.h"

namespace mirt {

struct session_entry;

/// The console's commands. A handler's context is the session that was on the screen before the last
/// switch by a key, or null in a script.
extern const command_row<session_entry> main_commands[];

/// `help` and `?`: the words of the table.
int help_command(Args argv);

}  // namespace mirt
