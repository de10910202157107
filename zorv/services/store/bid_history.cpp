#include "zorv/services/store/bid_history.h"

#include "platform/clock.h"
#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/files/paths.h"
#include "zorv/kernel/station.h"
#include "zorv/kernel/text/text.h"
#include "zorv/services/store/message_reader.h"

namespace zorv {
namespace {

/// "1234_alpha" at alpha.region.country.
bool is_own_bid(std::string_view bid) {
  const size_t mark = bid.find('_');
  if (mark == bid.npos || !all_digits(bid.substr(0, mark))) return false;
  const std::string& address = hierarchical_address.empty() ? station.hostname : hierarchical_address;
  return starts_with_nocase(address, std::string(bid.substr(mark + 1)) + '.');
}

}  // namespace

bool bid_known(std::string_view bid) {
  if (bid.empty()) return false;
  if (is_own_bid(bid)) return true;
  pc::File history = fopen_guarded(paths.Historyfile, "rt");
  while (const auto line = history.read_line())
    if (equal_nocase(cut_at_blank(*line), bid)) return true;
  return false;
}

FileLock lock_bid_history() { return lock_file(paths.Historyfile, {}, {.tries = 30, .pause_ms = 2000}); }

bool store_bid(std::string_view bid) {
  const std::string line = std::string(bid) + ' ' + std::to_string(pc::now()) + '\n';
  const FileLock lock = lock_bid_history();
  if (!lock) return false;
  pc::File history = fopen_guarded(paths.Historyfile, "at");
  const int64_t old_size = history.size();
  if (history.write(line) && history.commit()) return true;
  history.truncate(old_size);  // half a line would swallow the next ID
  return false;
}

}  // namespace zorv
