#pragma once

#include <string_view>

#include "mirt/kernel/command/command.h"

namespace mirt {

struct session_entry;

/// The current session for showing text a screenful at a time: its keys are neither echoed nor
/// edited. Null, after "Too many sessions", when the table is full.
session_entry* more_session_create(std::string_view name);

/// `more file`: the file a screenful at a time, in a session of its own. Runs as a process. May wait.
int more_command(Args argv);

/// `tail file`: the last lines of the file, out of its last 2000 bytes. May wait, as printing may.
int tail_command(Args argv);

}  // namespace mirt
