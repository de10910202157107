#pragma once

#include "mirt/kernel/command/command.h"
#include "mirt/kernel/core/bytes.h"
#include "mirt/kernel/socket/listener.h"

/// The remote-control server: a datagram on UDP resets or stops this node, or makes it retry its TCP
/// connections towards a host. The datagram is a command byte, then for reset and exit the key, and
/// for a kick an optional big-endian address.
namespace mirt {

/// The UDP socket of the running server, -1 while none runs.
extern server_listener remote_server;

/// `start remote [port]`, as the process "Remote listener"; `stop remote`.
int remote_start(Args argv);
int remote_stop(Args argv);

/// Whether the rest of a reset or exit datagram is the configured key, byte for byte. Never while no
/// key is set.
bool remote_key_check(Bytes rest);

}  // namespace mirt
