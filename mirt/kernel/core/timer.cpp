#include "mirt/kernel/core/timer.h"

#include <cstdio>
#include <vector>

#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/core/hooks.h"
#include "mirt/kernel/core/process.h"
#include "mirt/kernel/text/text.h"
#include "platform/arena.h"
#include "platform/drive.h"
#include "platform/processor.h"

namespace mirt {
namespace {

/// The running timers, soonest first.
timer_record* first_timer = nullptr;

/// The timers taken off the list in the pass that is running, if one is.
std::vector<timer_record*>* due_now = nullptr;

/// A timer that is stopped, started or freed during a pass is not called in it.
void forget_due(const timer_record& timer) {
  if (!due_now) return;
  for (timer_record*& entry : *due_now) {
    if (entry == &timer) entry = nullptr;
  }
}

/// Signed, so that the order survives the wrap of the clock.
int32_t ticks_between(uint32_t from, uint32_t to) { return static_cast<int32_t>(to - from); }

uint32_t ticks_to_ms(uint32_t ticks) {
  return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{ticks} * ms_per_tick, UINT32_MAX));
}

/// Those due are taken off first, then run in order. One that was started, stopped or freed again
/// meanwhile, by an earlier function or by a process that ran while one yielded, is not called.
void run_due_timers() {
  std::vector<timer_record*> due;
  while (first_timer && ticks_between(elapsed_ticks, first_timer->expiry) <= 0) {
    timer_record& timer = *first_timer;
    if (timer.next == &timer) {
      kernel_warn(
          strprintf("\nTimer loop at %lx\n\n", static_cast<unsigned long>(pc::shown_address(&timer))));
      fatal_exit(251);
    }
    timer_stop(timer);
    due.push_back(&timer);
  }
  due_now = &due;
  for (timer_record*& entry : due) {
    timer_record* timer = std::exchange(entry, nullptr);
    if (!timer) continue;
    timer->state = TimerState::expired;
    // A copy, because the function may free the timer.
    if (const auto function = timer->function) function();
  }
  due_now = nullptr;
}

}  // namespace

timer_record::~timer_record() { timer_stop(*this); }

void timer_set_ms(timer_record& timer, uint32_t ms) {
  timer.duration = ms == 0 ? 0 : static_cast<uint32_t>((uint64_t{ms} + ms_per_tick - 1) / ms_per_tick + 1);
}

namespace {

/// Puts a timer into the running list in front of the first one due at its tick or later, so the
/// newest of those due at one tick comes first.
void insert_by_expiry(timer_record& timer) {
  timer_record* before = nullptr;
  timer_record* after = first_timer;
  for (; after != nullptr && ticks_between(timer.expiry, after->expiry) < 0; after = after->next)
    before = after;
  timer.prev = before;
  timer.next = after;
  if (after != nullptr) after->prev = &timer;
  if (before != nullptr) {
    before->next = &timer;
  } else {
    first_timer = &timer;
  }
}

void remove_from_list(timer_record& timer) {
  if (timer.next != nullptr) timer.next->prev = timer.prev;
  if (timer.prev != nullptr) {
    timer.prev->next = timer.next;
  } else {
    first_timer = timer.next;
  }
}

}  // namespace

void timer_start(timer_record& timer) {
  timer_stop(timer);
  if (timer.duration == 0) return;
  timer.state = TimerState::running;
  timer.expiry = elapsed_ticks + timer.duration;
  insert_by_expiry(timer);
}

void timer_stop(timer_record& timer) {
  forget_due(timer);
  if (timer.state != TimerState::running) return;
  remove_from_list(timer);
  timer.state = TimerState::stopped;
}

uint32_t timer_duration_ms(const timer_record& timer) { return ticks_to_ms(timer.duration); }

uint32_t timer_read_ms(const timer_record& timer) {
  const int32_t left = ticks_between(elapsed_ticks, timer.expiry);
  return timer_running(timer) && left > 0 ? ticks_to_ms(left) : 0;
}

std::string format_duration(int32_t seconds) {
  const uint32_t whole = seconds < 0 ? 0u - static_cast<uint32_t>(seconds) : static_cast<uint32_t>(seconds);
  return strprintf("%s%ud:%02uh:%02um:%02us", seconds < 0 ? "-" : "", whole / 86400, whole / 3600 % 24,
                   whole / 60 % 60, whole % 60);
}

void timer_process() {
  current_process->essential = true;
  for (;;) {
    while (pending_ticks == 0) proc_wait_event(&pending_ticks);
    pending_ticks = 0;
    if (!pc::interrupts_enabled()) {
      pc::set_interrupts_enabled(true);
      kernel_warn("\ntimer: ints were off\n\n");
    }
    if (!start_up_flag) run_tick_hooks();
    run_console_flush();
    proc_yield();
    pc::flush_files();
    std::fflush(nullptr);
    if (first_timer) {
      run_due_timers();
      proc_yield();
    }
  }
}

}  // namespace mirt
