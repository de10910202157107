#pragma once

#include <cstdint>
#include <string>

#include "mirt/kernel/command/command.h"
#include "mirt/kernel/console/session.h"
#include "mirt/kernel/core/socket_handle.h"

/// Callers of the operator: the chat (ttylink) server, which opens a console session for each, and what
/// a caller hears: the bell, whether the operator is here, and the console's message of the day.
namespace mirt {

/// `bell`: how many times a caller rings, 0 to 10.
extern uint16_t bell_count;

/// `motd`: at most 85 characters, ending in a newline, or empty.
extern std::string console_motd;

/// `attended [on|off]`, `bell [0..10]`, `motd [words]`.
int attended_command(Args argv);
int bell_command(Args argv);
int motd_command(Args argv);

/// The bell tune, `count` times: one BEL each on the console's terminal, and a yield after each.
void bell_ring(int count);

/// `start chat [port]` and `start ttylink [port]`: the listener "TTYlink listener", port 87 by default;
/// and their stop rows.
int chat_start(Args argv);
int chat_stop(Args argv);

/// The body of each "chat" process: the caller's connection as a console session of that type, until
/// the caller leaves and the operator has seen it. May wait.
void chat_server(Socket caller, SessionType type);

}  // namespace mirt
