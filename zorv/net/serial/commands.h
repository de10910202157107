/*
 * Declares four command handlers that take their words as `argv`.
 */
#pragma once

#include "zorv/kernel/command/command.h"

namespace zorv {

int asystat_command(Args argv);
int attach_asy_command(Args argv);
int kiss_attach(Args argv);
int comm_command(Args argv);

}  // namespace zorv
