#pragma once

#include "mirt/kernel/command/command.h"

/// The console's command for packet drivers.
namespace mirt {

/// `attach packet <int#> <label> <bufsize> <mtu> [<ip_address>]`.
int attach_packet_command(Args argv);

}  // namespace mirt
