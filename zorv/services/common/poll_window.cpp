#include "zorv/services/common/poll_window.h"

#include "platform/clock.h"
#include "zorv/kernel/text/text.h"

namespace zorv {

PollWindow PollWindow::parse(const std::string& text) {
  std::string_view rest = text;
  const auto take_time = [&rest] {
    const auto hour = static_cast<uint8_t>(parse_decimal(next_word(rest, ":-")));
    return hour * 100 + static_cast<uint8_t>(parse_decimal(next_word(rest, ":-")));
  };
  return {take_time(), take_time()};
}

bool PollWindow::is_open() const {
  const std::tm fields = pc::local_time(pc::now());
  const int now = fields.tm_hour * 100 + fields.tm_min;
  return start < end ? start <= now && now < end : now >= start || now < end;
}

std::string PollWindow::text(const char* prefix) const {
  return start < 0
             ? ""
             : strprintf("%s%02d:%02d-%02d:%02d", prefix, start / 100, start % 100, end / 100, end % 100);
}

}  // namespace zorv
