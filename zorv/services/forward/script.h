#pragma once

#include "zorv/services/forward/control_file.h"

namespace zorv {

/// Plays the partner's script on the link. False when it has failed. May wait. Its lines are:
///
///     .text    send the text, and expect nothing
///     +text    expect the text
///     *secs    read until a line has what is expected, each within that time
///     @secs    the same, but it must be the next line
///     &secs    pause
bool run_script(const Partner& partner);

}  // namespace zorv
