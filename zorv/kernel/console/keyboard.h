#pragma once

namespace zorv {

/// What `kbd_get_key` returns, besides the characters 0 to 255.
namespace key {
constexpr int none = -1;
constexpr int f10 = -2;
constexpr int f1 = -3;  ///< and so on down to F9
constexpr int f9 = -11;
constexpr int history_older = 256;
constexpr int history_newer = 257;
}  // namespace key

/// The next key, with function keys replaced by the strings that `fkey` gave them. May wait.
int kbd_get_key();

/// Does what the key asks for: switches sessions, ends a pause, or edits the displayed session's line.
void console_press_key(int pressed);

/// The "keyboard" daemon.
void keyboard_process();

}  // namespace zorv
