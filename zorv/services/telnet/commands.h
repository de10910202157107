#pragma once

#include "zorv/kernel/command/command.h"

namespace zorv {

int connect_command(Args argv);
int echo_command(Args argv);
int eol_command(Args argv);
int telnet_command(Args argv);

}  // namespace zorv
