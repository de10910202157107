#pragma once

#include "mirt/kernel/command/command.h"

namespace mirt {

/// `lzw bits [9..16]` and `lzw mode [fast|compact]`: what this node offers when it asks a peer to
/// compress.
int lzw_command(Args argv);

/// `socket`: every socket in use, or one of them in detail. May wait.
int socket_command(Args argv);

}  // namespace mirt
