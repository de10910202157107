#pragma once

#include <cstdint>

namespace mirt {

/// Ticks of the 18.2 Hz clock since start-up, as of the last `clock_update`. Compare by difference.
extern uint32_t elapsed_ticks;

/// Ticks that the timer process has not taken yet, and the event that it waits on.
extern int pending_ticks;

/// Set at load and cleared once the start-up script has run: until then no tick hook runs.
extern bool start_up_flag;

/// The BIOS ticks of one day, after which the BIOS count starts again at 0.
constexpr uint32_t bios_ticks_per_day = 0x1800B0;

/// The BIOS count of ticks since midnight.
uint32_t bios_tick_read();

/// Takes the present BIOS count as the moment of start-up.
void clock_start();

/// The clock interrupt: one more pending tick, which wakes the timer process.
void clock_tick_hook();

/// Starts and stops counting ticks, from the clock interrupt.
void clock_hook_tick();
void clock_unhook_tick();

/// The first tick hook: brings `elapsed_ticks` up to date, counting the days that the BIOS count has
/// started again at midnight.
void clock_update();

/// Time since start-up: on an AT (`at_class_machine`) to the millisecond, from the 8254; otherwise in
/// steps of a tick. `clock_ms` wraps after 49 days, so compare it by subtraction; `clock_seconds`
/// does not wrap.
uint32_t clock_ms();
uint32_t clock_seconds();

}  // namespace mirt
