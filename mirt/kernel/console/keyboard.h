#pragma once

#include <cstdint>

/// The daemon "keyboard", which reads every key of the console.
namespace mirt {

/// `escape`: the key that brings the command session back.
extern uint8_t escape_char;

/// `wrap`: the column at which the line editor breaks a line; 0 for none.
extern uint16_t wrap_column;

void keyboard_process();

/// What one key does: F1 to F10, F9 and the escape character switch sessions, any key ends a pause of
/// the pager, and the rest go to the line editor of the session on screen, whose finished lines are
/// queued on its input socket without waiting, however much it holds.
void console_key(int key);

}  // namespace mirt
