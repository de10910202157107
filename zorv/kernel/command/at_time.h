#pragma once

#include <ctime>
#include <optional>
#include <string_view>

namespace zorv {

/// When a job is due that is given, in local time, as one of
///
///     mm            the next such minute of an hour
///     hhmm          the next such time of day
///     dhhmm         likewise on weekday d, with 0 for Sunday
///     yymmddhhmm    that moment, which must lie ahead
///     now+hhmm      after that delay
///
/// Nothing for any other text.
std::optional<std::time_t> at_due_time(std::string_view text, std::time_t now);

}  // namespace zorv
