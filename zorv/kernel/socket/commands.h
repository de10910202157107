/*
 * Declares the console commands for sockets and LZW compression.
 */
#pragma once

#include "zorv/kernel/command/command.h"

namespace zorv {

int lzw_command(Args argv);
int skick_command(Args argv);
int socket_command(Args argv);

}  // namespace zorv
