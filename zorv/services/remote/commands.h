#pragma once

#include "zorv/kernel/command/command.h"

namespace zorv {

int remote_start_command(Args argv);
int remote_stop_command(Args argv);

}  // namespace zorv
