#pragma once

#include <cstdint>

namespace mirt {

/// Ticks of the 18.2 Hz clock since start-up, as of the last `clock_update`. Compare by difference.
extern uint32_t elapsed_ticks;

/// Ticks that the timer process has not taken yet, and the event that it waits on.
extern int pending_ticks;

/// Set at load and cleared once the start-up script has run: until then no tick hook runs.
extern bool starting_up;

/// Starts and stops counting ticks, from the clock interrupt.
void clock_hook_tick();
void clock_unhook_tick();

/// The first tick hook: brings `elapsed_ticks` up to date.
void clock_update();

/// Time since start-up. `clock_ms` wraps after 49 days, so compare it by subtraction; `clock_seconds`
/// does not wrap.
uint32_t clock_ms();
uint32_t clock_seconds();

}  // namespace mirt
