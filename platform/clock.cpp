#include "platform/clock.h"

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <optional>

namespace pc {
namespace {

struct ManualClock {
  uint64_t counts;
  uint64_t counts_when_set;
  std::time_t calendar_when_set;
};
std::optional<ManualClock> manual;

const auto program_start = std::chrono::steady_clock::now();

std::tm broken_down(std::tm* (*convert)(const std::time_t*, std::tm*), std::time_t time) {
  std::tm fields{};
  if (convert(&time, &fields)) return fields;
  time = 0;
  convert(&time, &fields);
  return fields;
}

}  // namespace

uint64_t timer_counts() {
  if (manual) return manual->counts;
  const auto elapsed = std::chrono::steady_clock::now() - program_start;
  const uint64_t microseconds = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  return ms_to_counts(microseconds / 1000) + ms_to_counts(microseconds % 1000) / 1000;
}

std::time_t now() {
  if (!manual) return std::time(nullptr);
  return manual->calendar_when_set + counts_to_ms(manual->counts - manual->counts_when_set) / 1000;
}

std::tm local_time(std::time_t time) { return broken_down(localtime_r, time); }
std::tm utc_time(std::time_t time) { return broken_down(gmtime_r, time); }

std::time_t from_local_time(std::tm fields) {
  fields.tm_isdst = -1;
  return std::mktime(&fields);
}

void time_zone_default(const char* tz) {
  const char* present = std::getenv("TZ");
  if (!present || !*present) setenv("TZ", tz, 1);
  tzset();
}

long utc_offset(std::time_t time) { return local_time(time).tm_gmtoff; }

void use_manual_clock(std::time_t calendar) {
  const uint64_t counts = manual ? manual->counts : 0;
  manual = {counts, counts, calendar};
}

bool clock_is_manual() { return manual.has_value(); }

void advance_clock(uint64_t ticks) { manual.value().counts += ticks * counts_per_tick; }

}  // namespace pc
