#pragma once

#include "mirt/kernel/command/command.h"

/// The commands that make a serial line's interfaces.
namespace mirt {

/// `attach asy <address> <vector> ax25 <label> <bufsize> <mtu> <speed> [c]` and
/// `attach kiss <asy_iface> <port> <label> [mtu]`.
int attach_asy_command(Args argv);
int kiss_attach(Args argv);

}  // namespace mirt
