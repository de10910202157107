/*
 * Declares the finger query command and the server's start and stop.
 */
#pragma once

#include "zorv/kernel/command/command.h"

namespace zorv {

int finger_command(Args argv);
int finger_start_command(Args argv);
int finger_stop_command(Args argv);

}  // namespace zorv
