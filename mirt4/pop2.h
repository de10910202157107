#pragma once

#include "mirt/kernel/command/command.h"

/// mirt4's POP2 server: its users fetch their mail files with the older protocol, on TCP port 109.
namespace mirt {

/// The server on one connection, reading from `input` and answering on `output`. The listener gives the
/// connection's one socket as both; a caller may give a socket to read and another to write. May wait.
void pop2_serve(int input, int output);

/// `start pop [port]`, `stop pop`.
int pop2_start(Args argv);
int pop2_stop(Args argv);

}  // namespace mirt
