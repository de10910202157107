#pragma once

namespace zorv {

/// Whether another program has the screen and the keyboard while the node runs on.
bool shell_has_console();

/// Called after each program, which may have changed the node's files. May wait. It is in zorv/hooks.cpp.
void run_shell_hooks();

}  // namespace zorv
