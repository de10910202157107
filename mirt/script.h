#pragma once

#include <string_view>

#include "mirt/kernel/command/command.h"

namespace mirt {

/// `source file`: runs each line of the file as a console command, with no session as its context, and
/// reports each line that fails with its number and text. Returns 0 however its lines did, -1 when the
/// file cannot be opened, and 1 when files are nested too deep to go on. May wait.
int source_command(Args argv);

/// The same for a file that the program names.
int source_file(std::string_view path);

}  // namespace mirt
