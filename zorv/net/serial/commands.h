#pragma once

#include "zorv/kernel/command/command.h"

namespace zorv {

int asystat_command(Args argv);
int attach_asy_command(Args argv);
int attach_kiss_command(Args argv);
int comm_command(Args argv);

}  // namespace zorv
