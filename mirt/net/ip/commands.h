#pragma once

#include "mirt/kernel/command/command.h"

/// The console commands of IP: `ip` and `route`. They may wait.
namespace mirt {

int ip_command(Args argv);
int route_command(Args argv);

}  // namespace mirt
