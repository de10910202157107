/*
 * Declares the commands that start and stop the POP3 server.
 */
#pragma once

#include "zorv/kernel/command/command.h"

namespace zorv {

int pop3_start_command(Args argv);
int pop3_stop_command(Args argv);

}  // namespace zorv
