#pragma once

#include "mirt/kernel/command/command.h"

namespace mirt {

/// `socket`: every socket in use, or one of them in detail. May wait.
int socket_command(Args argv);

}  // namespace mirt
