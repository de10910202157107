#pragma once

#include "zorv/kernel/command/command.h"

namespace zorv {

int convers_command(Args argv);
int convers_start_command(Args argv);
int convers_stop_command(Args argv);

}  // namespace zorv
