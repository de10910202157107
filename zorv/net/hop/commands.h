#pragma once

#include "zorv/kernel/command/command.h"

namespace zorv {

int hop_command(Args argv);

}  // namespace zorv
