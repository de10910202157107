#pragma once

/// The process "display", which paints the output of the session on screen, a page at a time when the
/// session pages.
namespace mirt {

void display_process();

/// Makes the display look again at which session is on screen.
void display_alert();

/// Once a tick: hands what the session on screen has written to its output socket to the display. Never
/// waits.
void display_flush();

/// Whether the pager may stop at "--More--". Not on pipes, where nobody is there to press a key, and the
/// key would be the first of the next line.
extern bool pager_can_pause;

}  // namespace mirt
