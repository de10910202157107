#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace zorv {

inline constexpr const char* month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

/// "Fri, 05 Dec 1997 12:00:00 UTC\n", in local time.
std::string format_mail_date(std::time_t time);

/// Seconds since 1970, or 0 when the text is no date. It is read as local time, whatever zone it names.
uint32_t parse_mail_date(std::string_view text);

}  // namespace zorv
