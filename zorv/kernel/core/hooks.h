#pragma once

#include <string>

/// All that the kernel's core asks of the program above it. The answers are in zorv/hooks.cpp.
namespace zorv {

struct process_record;

/// Once a tick, in the timer process, before the timers.
void run_tick_hooks();

/// Then, to bring the screen up to date. May yield.
void run_console_flush();

/// A process is about to be unwound and freed. Runs under a `NoWait`.
void run_kill_hooks(process_record& process);

/// A line for the console, and one for the daily log. Neither waits.
void kernel_warn(const std::string& line);
void kernel_log(const std::string& line);

}  // namespace zorv
