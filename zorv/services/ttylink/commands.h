#pragma once

#include "zorv/kernel/command/command.h"

namespace zorv {

int ttylink_start_command(Args argv);
int ttylink_stop_command(Args argv);

}  // namespace zorv
