#pragma once

#include "mirt/kernel/command/command.h"

/// The commands of the console and the scripts, which the sysop's console in the mailbox also runs. The
/// table is in mirt/commands.cpp.
namespace mirt {

struct session_entry;

/// The console's commands. A handler's context is the session that was on the screen before the last
/// switch by a key, or null in a script.
extern const command_row<session_entry> main_commands[];

}  // namespace mirt
