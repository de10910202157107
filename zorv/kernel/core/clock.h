#pragma once

#include <cstdint>

namespace zorv {

/// Ticks of the 18.2 Hz clock since start-up, as of the timer process's last pass.
extern uint32_t elapsed_ticks;

/// Ticks that the timer process has not taken yet, and the event that it waits on.
extern int pending_ticks;

/// "AT/386 mode": there is a second interrupt controller, and `msclock` is finer than a tick.
extern bool isat;

/// Starts counting ticks. Called once, before the first wait.
void hook_timer_tick();
void unhook_timer_tick();
void update_elapsed_ticks();

/// Time since start-up. `msclock` wraps after 49 days, so compare it by subtraction.
uint32_t msclock();
uint32_t secclock();

/// While it is on, a node in which no process waits or yields for five minutes is rebooted.
bool watchdog_is_on();
void watchdog_switch(bool on);

}  // namespace zorv
