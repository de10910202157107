#pragma once

#include "mirt/kernel/command/command.h"

/// The console commands on sessions, and those that run another program. Without a session number the
/// session commands act on the previous session, the one on screen before the last switch, which the
/// command loop passes as context.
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

// `!` and `shell`, `mail` and `swap`. Each stops the whole node while its program runs.

/// The command interpreter of COMSPEC, or the shell itself; with words, a command (see `shell_run`).
int shell_command(Args argv);

/// The mail program of MAILER, or "mail"; with words, a command as `!` runs it.
int mail_command(Args argv);

int swap_command(Args argv);

// The keyboard's settings.

int escape_command(Args argv);
int wrap_command(Args argv);

}  // namespace mirt
