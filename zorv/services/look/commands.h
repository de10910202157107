#pragma once

#include "zorv/kernel/command/command.h"

namespace zorv {

int look_command(Args argv);

}  // namespace zorv
