#pragma once

#include "zorv/kernel/command/command.h"

namespace zorv {

int mbox_command(Args argv);
int telnet_start_command(Args argv);
int telnet_stop_command(Args argv);
int write_command(Args argv);
int writeall_command(Args argv);

}  // namespace zorv
