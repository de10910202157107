#pragma once

#include "zorv/kernel/console/session.h"
#include "zorv/kernel/socket/socket.h"

/// Joins a console session to its network socket, TCP or AX.25. Both calls return when the connection has
/// ended and the operator has pressed a key.
namespace zorv {

struct TelnetSettings {
  bool refuse_echo = false;    ///< offers of the far end to echo, unless that is this node
  bool null_after_cr = false;  ///< a typed carriage return is followed by a NUL
};
inline TelnetSettings telnet_settings;

/// Connects first. Returns a command's result.
int client_session_connect(session_entry& session, const socket_address& peer);

/// For a socket that is connected already.
void telnet_client_receive(session_entry& session, bool null_after_cr);

}  // namespace zorv
