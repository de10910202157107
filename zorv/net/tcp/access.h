#pragma once

#include <cstdint>

#include "zorv/kernel/command/command.h"

/// The access list that says who may call which TCP port.
namespace zorv {

/// An empty list permits everything, and any other list only what a rule permits.
bool tcp_access_permits(uint32_t caller, uint16_t local_port);

int tcp_access_command(Args argv);

}  // namespace zorv
