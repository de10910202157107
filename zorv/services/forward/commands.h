#pragma once

#include "zorv/kernel/command/command.h"

namespace zorv {

int forward_start_command(Args argv);
int forward_stop_command(Args argv);

}  // namespace zorv
