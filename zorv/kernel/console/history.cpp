/*
 * Keeps recent command lines in a vector used as a ring, with position as the place where recall
 * and insertion happen. history_add() grows the ring until it holds maximum lines, and then
 * overwrites the one after position. The arrow keys move position round the ring.
 */
#include "zorv/kernel/console/history.h"

#include <algorithm>
#include <vector>

#include "zorv/kernel/console/commands.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"

namespace zorv {
namespace {

std::vector<std::string> ring;
size_t position = 0;
int maximum = 10;

// Needs a ring that is not empty. Adding the size first keeps the unsigned subtraction from
// wrapping: in a ring of 3, one step before 0 is (0 + 3 - 1) % 3 = 2.
size_t before(size_t index, size_t steps = 1) { return (index + ring.size() - steps) % ring.size(); }
size_t after(size_t index) { return (index + 1) % ring.size(); }

}  // namespace

void history_add(std::string_view line) {
  line = skip_white(strip_eol(line));
  if (maximum == 0 || line.empty()) return;
  if (std::ssize(ring) < maximum) {
    position = ring.empty() ? 0 : position + 1;
    ring.emplace(ring.begin() + static_cast<ptrdiff_t>(position), line);
  } else {
    position = after(position);
    ring[position] = line;
  }
}

std::optional<std::string> history_older() {
  if (ring.empty()) return std::nullopt;
  // Steps back only after reading, so the first call after history_add() gives the line just
  // added.
  return ring[std::exchange(position, before(position))];
}

std::optional<std::string> history_newer() {
  if (ring.empty()) return std::nullopt;
  position = after(position);
  return ring[position];
}

int history_command(Args argv) {
  if (argv.size() > 1) {
    maximum = std::max(parse_decimal(argv[1]), 0);
    return 0;
  }
  std::string listing = strprintf("Max recall %d\n", maximum);
  for (int age = 0; age < std::ssize(ring); ++age) {
    listing += strprintf("%.2d: %s\n", age, ring[before(position, age)].c_str());
  }
  out_put_string(listing);
  return 0;
}

}  // namespace zorv
