#pragma once

#include "mirt/kernel/command/command.h"
#include "mirt/kernel/socket/listener.h"

/// The domain server: answers queries on UDP from the node's records and, for the rest, from its
/// name servers.
namespace mirt {

/// The listening socket, -1 while no server runs.
extern server_listener domain_server;

/// `start domain [port]`, as the process "Domain listener"; `stop domain`.
int domain_server_start(Args argv);
int domain_server_stop(Args argv);

}  // namespace mirt
