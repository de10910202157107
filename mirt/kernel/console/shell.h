#pragma once

#include <span>

#include "mirt/kernel/command/command.h"
#include "mirt/kernel/core/heap.h"

/// Running another program on the node's terminal: an interactive shell, a command or the mail program.
///
/// While it runs the node stands still: no process runs, the clock is not counted, and the terminal and
/// the screen are the program's. Afterwards the screen is put back as it was and the timers catch up.
namespace mirt {

/// `swap`, "EMS/XMS/FILE swapping". Nothing is swapped out here, but it still picks the form of the run:
/// on, unless a multitasker is marked, the words go to the program behind "/c" and the drivers whose
/// interrupts would have been swapped out (serial ports, packet drivers) stop meanwhile; off, the first word
/// is a program of its own.
extern bool swap_setting;

/// Something of the node that stops while another program runs, and starts again after it.
struct shell_io_hook {
  void (*stop)();
  void (*start)();
  bool only_when_swapping;  ///< the drivers, whose interrupts a swapped-out node could not take
};

/// Those hooks, stopped in order and started in the reverse order. The table is in mirt/hooks.cpp.
extern std::span<const shell_io_hook> shell_io_hooks;

/// Runs once the mail program of `mail` has ended. It is in mirt/hooks.cpp.
void mailer_finished();

/// What `shell_io_suspend` took, for `shell_io_resume`.
struct shell_io_state {
  HeapBytes screen;  ///< the cells as they were
  bool swapping = false;
};

/// Copies the screen, stops the hooks and the clock, and lends the terminal. False, with nothing done,
/// when there is no memory for the copy.
bool shell_io_suspend(shell_io_state& state);

/// Takes the terminal back and undoes the rest of `shell_io_suspend`.
void shell_io_resume(shell_io_state& state);

/// Runs the program named by the environment variable, or the default: without words as a command line
/// of the shell (COMMAND.COM is the shell itself); with words as `swap` says. Returns the exit status of
/// a program run with `swap` off (-1 when it could not be started), else 0; 1 when nothing could be run
/// for want of memory. Stops the whole node until the program has ended.
int shell_run(const char* variable, const char* default_program, Args argv);

}  // namespace mirt
