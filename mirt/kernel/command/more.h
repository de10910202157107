#pragma once

#include "mirt/kernel/command/command.h"

namespace mirt {

/// `more file`: the file a screenful at a time, in a session of its own. Runs as a process. May wait.
int more_command(Args argv);

}  // namespace mirt
