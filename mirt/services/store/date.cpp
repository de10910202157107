#include <cstdlib>

#include "mirt/kernel/text/text.h"
#include "mirt/release.h"
#include "mirt/services/store/store.h"
#include "platform/clock.h"

namespace mirt {
namespace {

constexpr const char* day_names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string zone_text(const std::tm& fields) {
  if constexpr (release::mirt4) {
    const char* tz = std::getenv("TZ");
    return tz ? " " + std::string(tz).substr(0, 3) : " UTC";
  }
  char zone[32] = "";
  std::strftime(zone, sizeof zone, "%Z", &fields);
  return " " + std::string(zone);
}

}  // namespace

std::string format_mail_date(std::time_t time) {
  const std::tm fields = release::mirt4 ? pc::utc_time(time) : pc::local_time(time);
  // Two digits of the year, whatever the century.
  return strprintf("%s, %.2d %s %02d %02d:%02d:%02d%.4s\n", day_names[fields.tm_wday], fields.tm_mday,
                   month_names[fields.tm_mon], fields.tm_year % 100, fields.tm_hour, fields.tm_min,
                   fields.tm_sec, zone_text(fields).c_str());
}

}  // namespace mirt
