#pragma once

#include "zorv/kernel/command/command.h"

namespace zorv {

int detach_command(Args argv);
int ifconfig_command(Args argv);

}  // namespace zorv
