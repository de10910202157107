#pragma once

#include "zorv/kernel/command/command.h"

namespace zorv {

int popmail_command(Args argv);

}  // namespace zorv
