/*
 * Turns the time given to `at` into a moment on the calendar. at_due_time() tells the forms apart
 * by their length once it has dealt with "now+", and checks hour and minute before it hands them
 * to the function for that form. Each of these forms lands five seconds into its minute, while a
 * "now+" delay keeps the present seconds.
 */
#include "zorv/kernel/command/at_time.h"

#include "platform/clock.h"
#include "zorv/kernel/text/text.h"

namespace zorv {
namespace {

constexpr int seconds_past_the_minute = 5;
// Two-digit years from 70 are in the 1900s, so 70 is 1970 and 69 is 2069.
constexpr int first_year_of_1900s = 70;
constexpr std::string_view delay_prefix = "now+";

int two_digits(std::string_view digits, size_t at) { return parse_decimal(digits.substr(at, 2)); }

std::time_t on_day(std::tm day, int hour, int minute) {
  day.tm_hour = hour;
  day.tm_min = minute;
  day.tm_sec = seconds_past_the_minute;
  // Lets the conversion find out whether summer time applies on that day.
  day.tm_isdst = -1;
  return pc::from_local_time(day);
}

std::time_t next_minute_of_hour(int minute, std::time_t now) {
  const std::tm local = pc::local_time(now);
  // At 10:40:30, minute 15 gives 15 - 40 + 60 = 35 minutes ahead, thus 11:15:05. Minute 40 gives a
  // full 60, thus 11:40:05.
  const int minutes_ahead = minute - local.tm_min + (minute <= local.tm_min ? 60 : 0);
  return now - local.tm_sec + minutes_ahead * 60 + seconds_past_the_minute;
}

/// The present minute counts as past, so that a job that repeats runs once in it.
std::time_t next_time_of_day(int hour, int minute, std::optional<int> weekday, std::time_t now) {
  std::tm day = pc::local_time(now);
  // On a Wednesday (3), weekday 1 gives (1 + 7 - 3) % 7 = 5 days, to Monday. The first % 7 takes
  // digits above 6, so 7 is Sunday as well.
  const int days_ahead = weekday ? (*weekday % 7 + 7 - day.tm_wday) % 7 : 0;
  const bool is_past = days_ahead == 0 && hour * 60 + minute <= day.tm_hour * 60 + day.tm_min;
  // May run past the end of the month; the conversion to a time carries it over.
  day.tm_mday += !is_past ? days_ahead : weekday ? 7 : 1;
  return on_day(day, hour, minute);
}

std::optional<std::time_t> dated_time(std::string_view yymmdd, int hour, int minute, std::time_t now) {
  const int year = two_digits(yymmdd, 0);
  std::tm day{};
  day.tm_year = year < first_year_of_1900s ? year + 100 : year;
  day.tm_mon = two_digits(yymmdd, 2) - 1;
  day.tm_mday = two_digits(yymmdd, 4);
  if (day.tm_mon < 0 || day.tm_mon > 11 || day.tm_mday < 1 || day.tm_mday > 31) return std::nullopt;
  const std::time_t due = on_day(day, hour, minute);
  if (due <= now) return std::nullopt;
  return due;
}

}  // namespace

std::optional<std::time_t> at_due_time(std::string_view text, std::time_t now) {
  if (text.starts_with(delay_prefix)) {
    const std::string_view delay = text.substr(delay_prefix.size());
    if (delay.size() != 4 || !all_digits(delay)) return std::nullopt;
    // The two halves have no upper limit of their own, so "now+0090" is 90 minutes.
    return now + two_digits(delay, 0) * 3600 + two_digits(delay, 2) * 60;
  }

  if (text.size() < 2 || !all_digits(text)) return std::nullopt;
  const int minute = two_digits(text, text.size() - 2);
  const int hour = text.size() >= 4 ? two_digits(text, text.size() - 4) : 0;
  if (minute > 59 || hour > 23) return std::nullopt;
  switch (text.size()) {
    case 2: return next_minute_of_hour(minute, now);
    case 4: return next_time_of_day(hour, minute, std::nullopt, now);
    case 5: return next_time_of_day(hour, minute, text[0] - '0', now);
    case 10: return dated_time(text, hour, minute, now);
    default: return std::nullopt;
  }
}

}  // namespace zorv
