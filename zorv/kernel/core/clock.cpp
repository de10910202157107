#include "zorv/kernel/core/clock.h"

#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/processor.h"
#include "zorv/kernel/core/process.h"

namespace zorv {

uint32_t elapsed_ticks = 0;
int pending_ticks = 0;
bool isat = false;

namespace {

constexpr int watchdog_reload = 5400;
bool watchdog = false;

/// `elapsed_ticks` without the wrap.
uint64_t all_ticks = 0;

void tick_interrupt_hook() {
  ++pending_ticks;
  proc_signal_event(&pending_ticks, 1);
}

uint64_t elapsed_ms() {
  return pc::counts_to_ms(isat ? pc::timer_counts() : all_ticks * pc::counts_per_tick);
}

}  // namespace

void hook_timer_tick() { pc::set_tick_handler(tick_interrupt_hook); }
void unhook_timer_tick() { pc::set_tick_handler(nullptr); }

void update_elapsed_ticks() {
  all_ticks = pc::ticks();
  elapsed_ticks = static_cast<uint32_t>(all_ticks);
}

uint32_t msclock() { return static_cast<uint32_t>(elapsed_ms()); }
uint32_t secclock() { return static_cast<uint32_t>(elapsed_ms() / 1000); }

bool watchdog_is_on() { return watchdog; }

void watchdog_switch(bool on) {
  watchdog = on;
  pc::watchdog_set(on ? watchdog_reload : 0);
}

}  // namespace zorv
