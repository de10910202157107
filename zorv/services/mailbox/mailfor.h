#pragma once

#include "zorv/kernel/command/command.h"

namespace zorv {

/// `mbox mailfor`: the beacon that tells radio users that they have mail.
int mbox_mailfor_command(Args argv);

}  // namespace zorv
