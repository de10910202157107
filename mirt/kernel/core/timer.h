#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

namespace mirt {

enum class TimerState : uint8_t { stopped, running, expired };

/// One time-out, a member of the record that it belongs to; freeing that record stops it. Running
/// timers are kept in one list, the soonest due first.
struct timer_record {
  timer_record* next = nullptr;
  timer_record* prev = nullptr;
  uint32_t duration = 0;  ///< in ticks; a timer of 0 cannot be started
  uint32_t expiry = 0;    ///< the `elapsed_ticks` at which it is due

  /// Called in the timer process, so it must not wait. It may start or stop any timer, and may free
  /// the record that this timer is part of.
  std::function<void()> function;
  TimerState state = TimerState::stopped;

  timer_record() = default;
  explicit timer_record(std::function<void()> on_expiry) : function(std::move(on_expiry)) {}
  timer_record(const timer_record&) = delete;
  timer_record& operator=(const timer_record&) = delete;
  ~timer_record();
};

/// Milliseconds a tick, as the timers count them.
constexpr uint32_t ms_per_tick = 55;

/// For the timers and alarms, which count in 32 bits: too long a time becomes the longest.
constexpr uint32_t seconds_to_ms(uint32_t seconds) {
  return std::min<uint32_t>(seconds, INT32_MAX / 1000) * 1000;
}

/// Starts or restarts the timer; one whose duration is 0 is only stopped. Of the timers due at one
/// tick, the one started last fires first.
void timer_start(timer_record& timer);
void timer_stop(timer_record& timer);
inline bool timer_running(const timer_record& timer) { return timer.state == TimerState::running; }

/// The duration for the starts to come, in ticks of 55 ms: (ms + 54) / 55 + 1, so that any time gets
/// a tick more than it needs. 0 turns the timer off.
void timer_set_ms(timer_record& timer, uint32_t ms);
uint32_t timer_duration_ms(const timer_record& timer);

inline void timer_start_ms(timer_record& timer, uint32_t ms) {
  timer_set_ms(timer, ms);
  timer_start(timer);
}

/// What is left of a running timer; 0 for one that is stopped, expired or overdue.
uint32_t timer_read_ms(const timer_record& timer);

/// "1d:01h:01m:01s", with a '-' in front for a time that is past.
std::string format_duration(int32_t seconds);

/// The "timer" daemon: once a tick it runs the tick hooks, flushes the console, then runs every timer
/// that is due.
void timer_process();

}  // namespace mirt
