#pragma once

#include "mirt/kernel/command/command.h"

/// `!` and `shell`, `mail` and `swap`. Each stops the whole node while its program runs.
namespace mirt {

/// The command interpreter of COMSPEC, or the shell itself; with words, a command (see `shell_run`).
int shell_command(Args argv);

/// The mail program of MAILER, or "mail"; with words, a command as `!` runs it.
int mail_command(Args argv);

int swap_command(Args argv);

}  // namespace mirt
