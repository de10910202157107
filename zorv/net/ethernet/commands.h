#pragma once

#include "zorv/kernel/command/command.h"

namespace zorv {

int attach_packet_command(Args argv);
int pkstat_command(Args argv);

}  // namespace zorv
