#pragma once

/// The console: the screen (screen.h) and the keyboard (keyboard.h), on the host's standard streams.
///
/// When both streams are a terminal the screen is drawn on it. Otherwise the text that is written on the
/// screen goes out as plain lines, and lines that come in are typed.
namespace pc {

/// Connects the screen and the keyboard to the host and gives the screen its size. Until then the screen
/// is only cells in memory, which is all that a test needs.
void console_open();

bool console_is_terminal();

/// Shows what has been written, now. It is also shown whenever the program idles, and once a tick.
void console_flush();

/// Leaves the terminal and the keyboard to another program. What is written meanwhile is shown later.
void console_lend();

/// Once that program has ended: whether a key has been pressed. The key stays for `console_reclaim`, and
/// the program's output stays in view.
bool console_peek_key();

/// Takes the terminal and the keyboard back.
void console_reclaim();

}  // namespace pc
