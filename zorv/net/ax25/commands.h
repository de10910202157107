#pragma once

#include "zorv/kernel/command/command.h"

namespace zorv {

int ax25_command(Args argv);
int connect_command(Args argv);
int ax25_start_command(Args argv);
int ax25_stop_command(Args argv);

}  // namespace zorv
