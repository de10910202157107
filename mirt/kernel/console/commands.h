#pragma once

#include "mirt/kernel/command/command.h"

/// The console commands on sessions. Without a session number they act on the previous session, the
/// one on screen before the last switch, which the command loop passes as context.
namespace mirt {

struct session_entry;

/// The empty command line: back to the session that was left.
int session_make_current(Args argv, session_entry* session);

int session_command(Args argv, session_entry* previous);
int close_command(Args argv, session_entry* previous);
int reset_command(Args argv, session_entry* previous);
int kick_command(Args argv, session_entry* previous);
int record_command(Args argv, session_entry* previous);
int upload_command(Args argv, session_entry* previous);

/// The body of the process "upload", which sends the session's upload file into its connection.
void upload_process(session_entry* session);

}  // namespace mirt
