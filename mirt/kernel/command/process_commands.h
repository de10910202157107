#pragma once

#include "mirt/kernel/command/command.h"

namespace mirt {

/// `ps`: every process, with its stack, what it waits on and its sockets.
int ps_command(Args argv);

}  // namespace mirt
