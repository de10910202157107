#pragma once

#include "zorv/kernel/console/session.h"

namespace zorv {

/// The "display" process, which copies the displayed session's output to the screen, page by page.
void display_process();

/// Makes it look again at which session is displayed.
void display_alert();

/// Once a tick: pushes out what the displayed session has buffered. Never waits.
void display_flush();

/// Shows at once, without paging, whatever the session has queued, if it is displayed. Never waits.
void display_drain(session_entry& session);

}  // namespace zorv
