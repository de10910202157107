#pragma once

namespace zorv {

/// Whether another program has the screen and the keyboard while the node runs on.
bool shell_has_console();

/// Another program has run, and may have changed the node's files. Defined in zorv/hooks.cpp. May wait.
void run_after_shell_hooks();

}  // namespace zorv
