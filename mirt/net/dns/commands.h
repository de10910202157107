#pragma once

#include "mirt/kernel/command/command.h"

namespace mirt {

/// `domain`: the name servers, the resolver's settings, the host cache and the zone.
int domain_command(Args argv);

}  // namespace mirt
