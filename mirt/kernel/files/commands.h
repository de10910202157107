#pragma once

#include "mirt/kernel/command/command.h"

/// The file commands of the console. They report each name that fails and go on with the next, and
/// return 0 all the same. Each may wait, as printing may.
namespace mirt {

/// `cd` and `pwd`: with a word, changes the current directory; without, shows it as "C:/spool/mail".
int cd_command(Args argv);

/// `dir [pattern]`: the full listing, shown by the pager in a session of its own. -1 when its file cannot
/// be had. Runs as a process.
int dir_command(Args argv);

int delete_command(Args argv);
int mkdir_command(Args argv);
int rmdir_command(Args argv);
int rename_command(Args argv);

}  // namespace mirt
