#pragma once

#include <string>

#include "mirt/kernel/command/command.h"

/// The node log: one line for each connection and event worth keeping, in the file given to `log`.
namespace mirt {

/// Appends "date time[ peer] - text" and puts it on the disk; the peer is that of the socket, if it has
/// one (-1 for none). Nothing while no log is open.
[[gnu::format(printf, 2, 3)]] void log_event(int socket, const char* format, ...);

/// `log [file|off]`. May wait.
int log_command(Args argv);

}  // namespace mirt
