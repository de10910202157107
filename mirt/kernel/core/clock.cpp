#include "mirt/kernel/core/clock.h"

#include "mirt/kernel/core/machine.h"
#include "mirt/kernel/core/process.h"
#include "platform/clock.h"
#include "platform/processor.h"

namespace mirt {

uint32_t elapsed_ticks = 0;
int pending_ticks = 0;
bool start_up_flag = true;

namespace {

/// The platform's ticks at start-up, which the 8254's counts are measured from.
uint64_t start_ticks = 0;
uint32_t start_count = 0;
uint32_t last_count = 0;
uint32_t days = 0;

/// The 8254's counts since the start of the tick in which the node started.
uint64_t counts_since_start() { return pc::timer_counts() - start_ticks * pc::counts_per_tick; }

}  // namespace

uint32_t bios_tick_read() { return static_cast<uint32_t>(pc::ticks() % bios_ticks_per_day); }

void clock_start() {
  start_ticks = pc::ticks();
  start_count = last_count = static_cast<uint32_t>(start_ticks % bios_ticks_per_day);
  days = 0;
  elapsed_ticks = 0;
}

void clock_tick_hook() {
  ++pending_ticks;
  proc_signal_event(&pending_ticks, 1);
}

void clock_hook_tick() { hook_timer_tick(clock_tick_hook); }
void clock_unhook_tick() { unhook_timer_tick(); }

void clock_update() {
  const uint32_t count = bios_tick_read();
  if (count < last_count) ++days;
  last_count = count;
  elapsed_ticks = count + days * bios_ticks_per_day - start_count;
}

// The platform reads the tick count and the 8254's fraction of a tick in one go, so the two always agree
// and no second look is needed. Reading the count here rather than adding the pending ticks to
// `elapsed_ticks` keeps the clock from stepping back when a tick has passed that no process has seen yet.
uint32_t clock_ms() {
  if (!at_class_machine) return elapsed_ticks * 55;
  return static_cast<uint32_t>(pc::counts_to_ms(counts_since_start()));
}

uint32_t clock_seconds() {
  if (!at_class_machine) return static_cast<uint32_t>(uint64_t{elapsed_ticks} * 55 / 1000);
  return static_cast<uint32_t>(pc::counts_to_ms(counts_since_start()) / 1000);
}

}  // namespace mirt
