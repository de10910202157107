/*
 * Declares handlers for console commands, which take the words of a line with the command's own
 * name first. Those that act on a session also take the previous one, which may be null, as their
 * fallback.
 */
#pragma once

#include "zorv/kernel/command/command.h"

namespace zorv {

struct session_entry;

int close_command(Args argv, session_entry* previous);
int cls_command(Args argv);
int fkey_command(Args argv);
int history_command(Args argv);
int kick_command(Args argv, session_entry* previous);
int mail_command(Args argv);
int multitask_command(Args argv);
int record_command(Args argv, session_entry* previous);
int reset_command(Args argv, session_entry* previous);
int session_command(Args argv);
int shell_command(Args argv);
int upload_command(Args argv, session_entry* previous);
int exit_command(Args argv);

/// The empty line, which returns to the previous session.
int resume_session_command(Args argv, session_entry* previous);

}  // namespace zorv
