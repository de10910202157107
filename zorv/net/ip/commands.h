#pragma once

#include "zorv/kernel/command/command.h"

namespace zorv {

int arp_command(Args argv);
int icmp_command(Args argv);
int ip_command(Args argv);
int ping_command(Args argv);
int route_command(Args argv);

/// A row of `ip`.
int ip_access_command(Args argv);

}  // namespace zorv
