#pragma once

#include "zorv/kernel/command/command.h"

namespace zorv {

int tcp_command(Args argv);

}  // namespace zorv
