#pragma once

#include "mirt/kernel/command/command.h"
#include "mirt/kernel/core/socket_handle.h"

/// The finger server: one query line, the answer from the finger directory, and the connection closes.
/// Beside it the console's client.
namespace mirt {

/// `start finger [port]` runs the listener; `stop finger` ends it.
int finger_start(Args argv);
int finger_stop(Args argv);

/// The body of each "fingerd" process, which answers one query on the socket and closes it. May wait.
void finger_server(Socket s);

/// The console's `finger`: each name asked on a connection of its own. May wait.
int finger_command(Args argv);

}  // namespace mirt
