#pragma once

#include "mirt/kernel/command/command.h"

namespace mirt {

/// `mode host [datagram|vc|ipcam]`: how IP goes to that station over AX.25, in its ARP entry. May wait.
int mode_command(Args argv);

}  // namespace mirt
