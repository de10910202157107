#pragma once

#include "zorv/kernel/command/command.h"

namespace zorv {

int udp_command(Args argv);

}  // namespace zorv
