#pragma once

#include <array>
#include <cstdint>

#include "mirt/kernel/console/session.h"
#include "mirt/kernel/socket/socket.h"

/// The telnet side of a client session: the connect step and the receive side with its option handling,
/// which serve the console's telnet-type sessions, the AX.25 `connect` and the incoming chat server.
namespace mirt {

/// Telnet options 0 to 5 have a state; only binary, echo and suppress go-ahead ever come on.
constexpr int telnet_option_count = 6;

/// One per telnet-type session, held by the process that runs its receive side; the session's client
/// block points to it.
struct telnet_state {
  std::array<uint8_t, telnet_option_count> local{};   ///< 1 = in effect on this side
  std::array<uint8_t, telnet_option_count> remote{};  ///< 1 = in effect on the peer's side
  session_entry* session = nullptr;
  uint8_t eol_null = 0;  ///< a copy of `eol_setting` from when the session connected
};

/// 0 accepts a peer's offer to echo, 1 refuses it.
extern int16_t echo_setting;
/// 1 follows a carriage return typed in a telnet-type session with a NUL on the wire.
extern int16_t eol_setting;

/// The caller has made the session and put a socket of the right family in its network socket. 1 when
/// the connect fails (the caller frees the session); 0 once the session has run and freed itself.
int telnet_connect(session_entry* session, const socket_address* address, int length);

/// Runs a connected session to its end: the network to the screen, options answered; then closes the
/// network socket and frees the session. May wait.
void telnet_client_receive(telnet_state& state);

/// "tel_out": the keyboard to the network.
void tel_out_process(telnet_state* state);

}  // namespace mirt
