#pragma once

namespace zorv {

/// Whether another program has the screen and the keyboard while the node runs on.
bool shell_has_console();

}  // namespace zorv
