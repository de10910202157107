#pragma once

#include "mirt/kernel/command/command.h"

namespace mirt {

/// `help` and `?`: the words of the table.
int help_command(Args argv);

}  // namespace mirt
