#pragma once

#include "zorv/kernel/command/command.h"

namespace zorv {

int ppp_command(Args argv);

}  // namespace zorv
