#pragma once

#include "zorv/kernel/command/command.h"

namespace zorv {

int strace_command(Args argv);
int trace_command(Args argv);

}  // namespace zorv
