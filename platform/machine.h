#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

/// The machine as a whole: how it starts and the ways in which it stops.
namespace pc {

/// Wires the machine from the PC_ variables. A bad one ends the program, with one line and status 1,
/// before the terminal is touched. From here on every way out puts the terminal back.
void power_on(char** argv);

/// Ends the program. No destructor runs: the other contexts' stacks are still in use.
[[noreturn]] void power_off(int exit_code);

/// Executes the program anew with the same arguments. The host is never touched.
[[noreturn]] void reboot();

/// The handler runs, like an interrupt, after SIGTERM, SIGHUP or SIGINT.
void set_stop_handler(void (*handler)());

/// Reboots when `watchdog_feed` has not been called for that many ticks of running time; 0 is off.
void watchdog_set(int ticks);
void watchdog_feed();

/// An environment variable. As under DOS, an empty one is not set.
std::optional<std::string> environment(const char* name);

/// A number from the host's secure source.
uint32_t secure_random();

}  // namespace pc
