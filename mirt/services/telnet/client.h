#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "mirt/kernel/command/command.h"
#include "mirt/kernel/console/session.h"
#include "mirt/kernel/socket/socket.h"

/// Interactive client sessions from the console: telnet-type sessions to a TCP host or the node's own
/// mailbox, a plain terminal on a serial port, and finger queries. The connect step and the receive side
/// with its option handling serve the AX.25 `connect` and the incoming chat server as well.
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

/// Opens a session, looks the host up (or takes the node's own address), connects and runs it. 0 when
/// it ran to its end, 1 when it could not be opened or connected (the session is then freed). May wait.
int client_session_open(std::string_view name, SessionType type, uint16_t port, bool split, bool announce,
                        bool own_address);

/// The caller has made the session and put a socket of the right family in its network socket. 1 when
/// the connect fails (the caller frees the session); 0 once the session has run and freed itself.
int telnet_connect(session_entry* session, const socket_address* address, int length);

/// Runs a connected session to its end: the network to the screen, options answered; then closes the
/// network socket and frees the session. May wait.
void telnet_client_receive(telnet_state& state);

/// "tel_out": the keyboard to the network.
void tel_out_process(telnet_state* state);

/// Console commands.
int telnet_command(Args argv);
int chat_command(Args argv);
int bbs_command(Args argv);
/// `connect [<iface>] <call> [via <digipeaters>]`: a session on an AX.25 link.
int connect_command(Args argv);
int echo_command(Args argv);
int eol_command(Args argv);
int finger_command(Args argv);
/// Ends only when its process is alerted, as `reset` of its session does.
int tip_command(Args argv);

}  // namespace mirt
