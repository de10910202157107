#include "zorv/kernel/core/timer.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/processor.h"
#include "zorv/kernel/core/clock.h"
#include "zorv/kernel/core/hooks.h"
#include "zorv/kernel/core/process.h"

namespace zorv {
namespace {

/// The running timers, soonest first.
timer_record* first_timer = nullptr;

/// Signed, so that the order survives the wrap of the clock.
int32_t ticks_between(uint32_t from, uint32_t to) { return static_cast<int32_t>(to - from); }

uint32_t ticks_to_ms(uint32_t ticks) {
  return static_cast<uint32_t>(std::min<uint64_t>(pc::counts_to_ms(ticks * pc::counts_per_tick), UINT32_MAX));
}

void run_due_timers() {
  while (first_timer && ticks_between(elapsed_ticks, first_timer->expiry) <= 0) {
    timer_record& due = *first_timer;
    timer_stop(due);
    due.state = TimerState::expired;
    // A copy, because the function may free the timer.
    if (const auto function = due.function) function();
  }
}

}  // namespace

timer_record::~timer_record() { timer_stop(*this); }

void timer_set_ms(timer_record& timer, uint32_t ms) {
  timer.duration = ms == 0 ? 0 : static_cast<uint32_t>(pc::ms_to_counts(ms) / pc::counts_per_tick + 1);
}

void timer_start(timer_record& timer) {
  timer_stop(timer);
  if (timer.duration == 0) return;
  timer.expiry = elapsed_ticks + timer.duration;
  timer.state = TimerState::running;

  timer.prev = nullptr;
  timer.next = first_timer;
  while (timer.next && ticks_between(timer.expiry, timer.next->expiry) < 0) {
    timer.prev = timer.next;
    timer.next = timer.next->next;
  }
  (timer.prev ? timer.prev->next : first_timer) = &timer;
  if (timer.next) timer.next->prev = &timer;
}

void timer_stop(timer_record& timer) {
  if (!timer_running(timer)) return;
  (timer.prev ? timer.prev->next : first_timer) = timer.next;
  if (timer.next) timer.next->prev = timer.prev;
  timer.state = TimerState::stopped;
}

uint32_t timer_duration_ms(const timer_record& timer) { return ticks_to_ms(timer.duration); }

uint32_t timer_read_ms(const timer_record& timer) {
  const int32_t left = ticks_between(elapsed_ticks, timer.expiry);
  return timer_running(timer) && left > 0 ? ticks_to_ms(left) : 0;
}

void timer_process() {
  current_process->essential = true;
  for (;;) {
    while (pending_ticks == 0) proc_wait_event(&pending_ticks);
    pending_ticks = 0;
    if (!pc::interrupts_enabled()) {
      pc::set_interrupts_enabled(true);
      kernel_warn("timer: ints were off!");
    }
    update_elapsed_ticks();
    run_tick_hooks();
    run_console_flush();
    run_due_timers();
    proc_yield();
  }
}

}  // namespace zorv
