#pragma once

#include "mirt/kernel/command/command.h"

namespace mirt {

/// `start server` runs the server's listener as a process; `stop server` ends it.
int start_command(Args argv);
int stop_command(Args argv);

/// `attach hardware ...`: a new interface on a driver.
int attach_command(Args argv);

}  // namespace mirt
