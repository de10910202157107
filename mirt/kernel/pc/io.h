#pragma once

/// The node's hold on the machine: the terminal, the clock interrupt and the keyboard.
namespace mirt {

/// Takes the terminal, starts the clock and empties the keyboard ring. Once, early in start-up.
void io_startup();

/// Gives back what `io_startup` took. Every way out calls it once.
void io_shutdown();

/// Starts the program again from the beginning.
[[noreturn]] void reboot();

}  // namespace mirt
