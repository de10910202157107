// The dates of news: the history's stamps "yymmdd hhmmss" and the Date lines of articles.

#include <cstdio>

#include "mirt/kernel/text/text.h"
#include "mirt/services/news/news.h"
#include "platform/clock.h"

namespace mirt {
namespace {

constexpr std::time_t seconds_a_day = 86400;

// Seconds that bring a true time to the scale on which parse_stamp_time reads a GMT stamp, since
// it takes the digits as local time. One hour east of GMT this is -3600: the stamp for 12:00 GMT
// is read as 12:00 local, which is 11:00 GMT.
long zone_west() { return -pc::utc_offset(pc::now()); }

}  // namespace

std::time_t spool_oldest_fresh() {
  // Shifted by the zone like the stamps it is compared with; a plain now would move the limit by
  // the zone's offset.
  return pc::now() + zone_west() - static_cast<std::time_t>(nntp_settings.lifetime) * seconds_a_day;
}

std::string format_stamp(const std::tm& time) {
  return strprintf("%2.2d%2.2d%2.2d %2.2d%2.2d%2.2d", time.tm_year % 100, time.tm_mon + 1, time.tm_mday,
                   time.tm_hour, time.tm_min, time.tm_sec);
}

std::time_t parse_stamp_time(std::string_view text) {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  const std::string copy(text.substr(0, 13));
  // Takes the character between date and time, because %2d would skip a blank silently and also
  // accept digits without one.
  char blank = 0;
  if (copy.size() < 13 ||
      std::sscanf(copy.c_str(), "%2d%2d%2d%c%2d%2d%2d", &year, &month, &day, &blank, &hour, &minute,
                  &second) != 7 ||
      blank != ' ')
    return 0;
  // %2d accepts a sign too, so "-1" would pass as a number; only digits and blanks get through
  // here.
  for (const char c : copy)
    if (c != ' ' && !is_digit(c)) return 0;
  // Two digits a year: 80 to 99 are the last century, 00 to 79 this one.
  year += year >= 80 ? 1900 : 2000;
  if (month < 1 || month > 12 || day < 1 || day > 32 || hour > 24 || minute > 60 || second > 60) return 0;
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  // A negative value leaves it to the conversion to find whether summer time holds at that date.
  fields.tm_isdst = -1;
  const std::time_t time = pc::from_local_time(fields);
  return time < 0 ? 0 : time;
}

// Skips to the first digit, so a weekday falls away, then takes fields parted by single blanks.
// "Tue, 5 Mar 2024 10:20:30 GMT" becomes the stamp "240305 102030".
std::time_t parse_article_date(std::string_view text) {
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const size_t digit = text.find_first_of("0123456789");
  if (digit == text.npos) return 0;
  text.remove_prefix(digit);
  if (text.size() <= 13) return 0;
  const auto number = [](std::string_view field) {
    if (field.empty() || !is_digit(field.front())) return -1;
    return static_cast<int>(string_to_long(field));
  };
  // Leaves `text` at the start of the field it returns, so after the last call the zone can be cut
  // off behind the time.
  const auto next_field = [&text]() -> std::string_view {
    const size_t blank = text.find(' ');
    if (blank == text.npos) return {};
    text.remove_prefix(blank + 1);
    return text.substr(0, text.find(' '));
  };
  const int day = number(text);
  const std::string_view month_text = next_field();
  int month = 0;
  for (int i = 0; i < 12; ++i)
    if (month_text.size() >= 3 && equal_nocase(month_text.substr(0, 3), months[i])) month = i + 1;
  int year = number(next_field());
  const std::string_view time = next_field();
  if (day < 0 || month == 0 || year < 0 || time.size() < 5 || time[2] != ':') return 0;
  year %= 100;
  const int hour = number(time);
  const int minute = number(time.substr(3));
  const bool with_seconds = time.size() > 5 && time[5] == ':';
  const int second = with_seconds ? number(time.substr(6)) : 0;
  if (hour < 0 || minute < 0 || second < 0) return 0;
  const std::time_t stamp =
      parse_stamp_time(strprintf("%02d%02d%02d %02d%02d%02d", year, month, day, hour, minute, second));
  if (stamp == 0) return 0;
  // The zone is whatever follows the time's own characters.
  const std::string_view zone = text.substr(std::min<size_t>(with_seconds ? 8 : 5, text.size()));
  if (zone.find("GMT") != zone.npos || zone.find("UT") != zone.npos) return stamp;
  // A time without either mark counts as local, and the shift brings it to the scale of GMT
  // stamps.
  return stamp + zone_west();
}

}  // namespace mirt
