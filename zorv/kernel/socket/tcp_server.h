#pragma once

#include <cstdint>
#include <string>

#include "zorv/kernel/core/socket_handle.h"

/// TCP servers. There is no listener process: each connection starts a process of its own.
namespace zorv {

/// It starts while the handshake is still going on. The socket is in binary mode, and the body takes it
/// over with `sock_set_owner`. The process's input, output and session are still the network process's.
using TcpServerBody = void (*)(Socket connection);

/// -1 when the port has a listener already. Never waits.
int tcp_server_start(uint16_t port, std::string process_name, TcpServerBody body, int stack_words);

/// -1 when no server is on that port. Connections that are running go on.
int tcp_server_stop(uint16_t port);

}  // namespace zorv
