#pragma once

#include "mirt/kernel/command/command.h"

/// The clients that fetch mail from other hosts over POP2 and POP3.
namespace mirt {

/// Start a fetch with the POP2 or the POP3 client, unless one is running; a running fetch only has its
/// timer started again. 0, or 1 when a setting is missing or memory is short.
int pop2_client_kick();
int pop3_client_kick();

/// `pop2` (mirt4's `pop`) and `pop3`, with their subcommands.
int pop2_command(Args argv);
int pop3_command(Args argv);

}  // namespace mirt
