/*
 * Declares the command that dispatches the resolver's and the cache's subcommands.
 */
#pragma once

#include "zorv/kernel/command/command.h"

namespace zorv {

int domain_command(Args argv);

}  // namespace zorv
