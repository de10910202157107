#pragma once

#include "mirt/kernel/command/command.h"
#include "mirt/kernel/core/socket_handle.h"

/// The echo and discard servers on TCP: one returns what it receives, the other swallows it.
namespace mirt {

/// `start echo [port]` and `start discard [port]`, as the processes "Echo listener" and "Discard
/// listener"; `stop echo` and `stop discard`.
int echo_start(Args argv);
int discard_start(Args argv);
int echo_stop(Args argv);
int discard_stop(Args argv);

/// The body of one connection, which it owns.
void echo_server(Socket s);
void discard_server(Socket s);

}  // namespace mirt
