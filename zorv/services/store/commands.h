#pragma once

#include "zorv/kernel/command/command.h"

namespace zorv {

int index_command(Args argv);

}  // namespace zorv
