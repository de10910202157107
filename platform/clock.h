#pragma once

#include <cstdint>
#include <ctime>

/// The 8254 timer, which counts at 1.19318 MHz and ticks every 65536 counts, and the calendar.
namespace pc {

constexpr uint64_t counts_per_tick = 65536;

/// The timer runs at 13125 / 11 counts a millisecond.
constexpr uint64_t counts_to_ms(uint64_t counts) { return counts * 11 / 13125; }
constexpr uint64_t ms_to_counts(uint64_t ms) { return ms * 13125 / 11; }

/// Counts since the program started. Never steps, whatever is done to the calendar.
uint64_t timer_counts();
inline uint64_t ticks() { return timer_counts() / counts_per_tick; }

/// Seconds since 1970. Use this and not std::time, which the manual clock cannot move.
std::time_t now();

/// Broken-down times; local ones follow TZ. A time beyond the calendar reads as 1970.
std::tm local_time(std::time_t time);
std::tm utc_time(std::time_t time);
std::time_t from_local_time(std::tm fields);

/// Puts the time zone in the environment as TZ unless it has one, then reads it afresh.
void time_zone_default(const char* tz);

/// Seconds by which local time is ahead of UTC at that moment, daylight saving included.
long utc_offset(std::time_t time);

/// For tests: from here on time stands still, but for one tick whenever the program idles. A sleep of
/// an hour thus takes no longer than the work that is done in it. Calling it again sets the calendar.
void use_manual_clock(std::time_t calendar);
bool clock_is_manual();
void advance_clock(uint64_t ticks);

}  // namespace pc
