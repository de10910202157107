#pragma once

#include <string>

/// All that the kernel's core asks of the program above it. The answers are in mirt/hooks.cpp.
namespace mirt {

struct process_record;

/// Once a tick, in the timer process, before the timers: the tick hook table. Not while the start-up
/// script runs.
void run_tick_hooks();

/// Then, to bring the screen up to date. Never waits.
void run_console_flush();

/// A process is about to be unwound and freed. Runs under a `NoWait`.
void run_kill_hooks(process_record& process);

/// A line for the console. Never waits.
void kernel_warn(const std::string& line);

/// Free memory fell below the threshold: reboots, or shuts the program down with 252. Never returns.
[[noreturn]] void memory_guard_fired();

/// Ends the program at once with that code, the console put back first (251, 254, 255).
[[noreturn]] void fatal_exit(int code);

}  // namespace mirt
