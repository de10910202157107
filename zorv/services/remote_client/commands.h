#pragma once

#include "zorv/kernel/command/command.h"

namespace zorv {

int remote_command(Args argv);

}  // namespace zorv
