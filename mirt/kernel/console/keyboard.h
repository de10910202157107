#pragma once

/// The daemon "keyboard", which reads every key of the console.
namespace mirt {

void keyboard_process();

/// What one key does: F1 to F10, F9 and the escape character switch sessions, any key ends a pause of
/// the pager, and the rest go to the line editor of the session on screen, whose finished lines are
/// queued on its input socket without waiting, however much it holds.
void console_key(int key);

}  // namespace mirt
