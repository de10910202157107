#include "mirt/kernel/core/clock.h"

#include "mirt/kernel/core/machine.h"
#include "mirt/kernel/core/process.h"
#include "platform/clock.h"
#include "platform/processor.h"

namespace mirt {

uint32_t elapsed_ticks = 0;
int pending_ticks = 0;
bool starting_up = true;

namespace {

void tick_interrupt_hook() {
  ++pending_ticks;
  proc_signal_event(&pending_ticks, 1);
}

}  // namespace

void clock_hook_tick() { hook_timer_tick(tick_interrupt_hook); }
void clock_unhook_tick() { unhook_timer_tick(); }

void clock_update() { elapsed_ticks = static_cast<uint32_t>(pc::ticks()); }

// The 8254's fraction of a tick makes these finer than a tick, as on an AT.
uint32_t clock_ms() { return static_cast<uint32_t>(pc::counts_to_ms(pc::timer_counts())); }
uint32_t clock_seconds() { return static_cast<uint32_t>(pc::counts_to_ms(pc::timer_counts()) / 1000); }

}  // namespace mirt
