#include "zorv/services/store/date.h"

#include <algorithm>
#include <optional>

#include "platform/clock.h"
#include "zorv/kernel/text/text.h"

namespace zorv {
namespace {

constexpr const char* day_names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr size_t shortest_date = 17;  // "5 Dec 97 12:00:00"

std::string_view after(std::string_view text, size_t count) {
  return text.substr(std::min(count, text.size()));
}

std::string_view after_blank(std::string_view text) { return after(after(text, text.find(' ')), 1); }

std::optional<int> month_named(std::string_view text) {
  for (int month = 0; month < 12; ++month)
    if (starts_with_nocase(text, month_names[month])) return month;
  return std::nullopt;
}

std::optional<int> years_since_1900(int written) {
  if (written >= 1900) return written - 1900;
  if (written < 0 || written > 99) return std::nullopt;
  return written < 70 ? written + 100 : written;
}

}  // namespace

std::string format_mail_date(std::time_t time) {
  const std::tm local = pc::local_time(time);
  char zone[32] = "";
  std::strftime(zone, sizeof zone, "%Z", &local);
  return strprintf("%s, %.2d %s %04d %02d:%02d:%02d %.3s\n", day_names[local.tm_wday], local.tm_mday,
                   month_names[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                   zone);
}

uint32_t parse_mail_date(std::string_view text) {
  if (const size_t comma = text.find(','); comma != text.npos) text.remove_prefix(comma + 1);
  text = skip_white(text);
  if (text.size() < shortest_date) return 0;

  const std::string_view from_month = after_blank(text);
  const std::string_view from_year = after(from_month, 4);
  const std::string_view clock = after_blank(from_year);
  const auto month = month_named(from_month);
  const auto year = years_since_1900(parse_decimal(from_year));
  if (!month || !year) return 0;

  std::tm fields{};
  fields.tm_mday = parse_decimal(text);
  fields.tm_mon = *month;
  fields.tm_year = *year;
  fields.tm_hour = parse_decimal(clock);
  fields.tm_min = parse_decimal(after(clock, 3));
  fields.tm_sec = parse_decimal(after(clock, 6));
  fields.tm_isdst = -1;
  return static_cast<uint32_t>(std::clamp<int64_t>(pc::from_local_time(fields), 0, UINT32_MAX));
}

}  // namespace zorv
