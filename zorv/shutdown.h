#pragma once

namespace zorv {

/// From here on, the host's request to stop (SIGTERM and the like) leads to `shutdown_system` with code 0.
void shut_down_when_asked_to_stop();

}  // namespace zorv
