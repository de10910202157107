#pragma once

#include <cstdint>
#include <string_view>

#include "mirt/kernel/command/command.h"
#include "mirt/kernel/console/session.h"

/// Interactive client sessions from the console: telnet-type sessions to a TCP host or the node's own
/// mailbox, a session on an AX.25 link, and a plain terminal on a serial port.
namespace mirt {

/// Opens a session, looks the host up (or takes the node's own address), connects and runs it. 0 when
/// it ran to its end, 1 when it could not be opened or connected (the session is then freed). May wait.
int client_session_open(std::string_view name, SessionType type, uint16_t port, bool split, bool announce,
                        bool own_address);

/// Console commands.
int telnet_command(Args argv);
int chat_command(Args argv);
int bbs_command(Args argv);
/// `connect [<iface>] <call> [via <digipeaters>]`: a session on an AX.25 link.
int connect_command(Args argv);
int echo_command(Args argv);
int eol_command(Args argv);
/// Ends only when its process is alerted, as `reset` of its session does.
int tip_command(Args argv);

}  // namespace mirt
