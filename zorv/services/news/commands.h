/*
 * Declares the entry point that hands `nntp` subcommands to their handlers.
 */
#pragma once

#include "zorv/kernel/command/command.h"

namespace zorv {

int nntp_command(Args argv);

}  // namespace zorv
