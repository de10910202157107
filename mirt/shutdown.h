#pragma once

#include "mirt/kernel/command/command.h"

namespace mirt {

/// `exit`: the orderly shut-down, with code 0 whatever the arguments. It runs once: in the process that
/// is carrying it out (its on-exit script) it does nothing, and any other process that asks waits for
/// the end.
int exit_command(Args argv);

/// The shut-down with that code. Above 250 it is the fatal one: the on-exit script, then the end at once.
[[noreturn]] void exit_command(int code);

/// From here on the host's request to stop (SIGTERM and the like) shuts the node down with code 0.
void shut_down_when_asked_to_stop();

}  // namespace mirt
