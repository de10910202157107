#pragma once

/// The processor: one thread, with an interrupt flag that is only a variable.
///
/// Handlers run, with the flag clear, inside `idle` and `safe_point` and nowhere else, so none ever
/// meets a half-changed structure.
namespace pc {

bool interrupts_enabled();
void set_interrupts_enabled(bool enabled);

/// Sleeps until the next tick or input and runs its handlers, whatever the flag says.
void idle();

/// Lets a busy program take its interrupts. Nearly always free: it looks at the host only now and then.
void safe_point();

/// The handler runs once for every clock tick that is seen. Ticks that pass unseen are merged.
void set_tick_handler(void (*handler)());

}  // namespace pc
