#include "platform/keyboard.h"

#include <unistd.h>

#include <cerrno>
#include <deque>

#include "platform/clock.h"
#include "platform/device.h"
#include "platform/keyboard_input.h"

namespace pc {
namespace {

/// How long the rest of a key's sequence may take to arrive. After that an ESC is the Escape key.
constexpr uint64_t sequence_time_out = ms_to_counts(50);

/// A program that never idles gets its next line after this long.
constexpr uint64_t busy_line_interval = ms_to_counts(200);

KeyDecoder decoder;
std::deque<uint8_t> arrived;
std::deque<uint8_t> handed_over;
uint64_t last_input = 0;
uint64_t last_line = 0;
bool at_end = false;
bool is_lent = false;
void (*keyboard_handler)() = nullptr;

void add(const std::string& keys) { arrived.insert(arrived.end(), keys.begin(), keys.end()); }

void read_host() {
  char buffer[1024];
  const ssize_t count = read(STDIN_FILENO, buffer, sizeof buffer);
  if (count > 0) {
    add(decoder.decode({buffer, static_cast<size_t>(count)}));
    last_input = timer_counts();
  } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
    at_end = true;
  }
}

bool can_hand_over() { return !is_lent && handed_over.empty() && !arrived.empty(); }

/// Hands over the keys up to the next Enter or extended key, either of which may change who is listening.
void hand_over_line() {
  for (bool last = false; !last && !arrived.empty(); arrived.pop_front()) {
    last = arrived.front() == '\r' || (!handed_over.empty() && handed_over.back() == 0);
    handed_over.push_back(arrived.front());
  }
  last_line = timer_counts();
  if (keyboard_handler) keyboard_handler();
}

bool prepare(Occasion occasion, pollfd& watch) {
  watch.fd = at_end || is_lent || !arrived.empty() ? -1 : STDIN_FILENO;
  watch.events = POLLIN;
  return occasion == Occasion::idle && can_hand_over();
}

void service(Occasion occasion, short events) {
  if (events != 0) {
    read_host();
  } else if (decoder.in_sequence() && arrived.empty() && timer_counts() - last_input > sequence_time_out) {
    add(decoder.give_up());
  }
  if (can_hand_over() && (occasion == Occasion::idle || timer_counts() - last_line > busy_line_interval)) {
    hand_over_line();
  }
}

}  // namespace

void keyboard_open(bool lines) {
  decoder = KeyDecoder(lines);
  add_device({prepare, service});
}

void keyboard_set_lent(bool lent) { is_lent = lent; }

void set_keyboard_handler(void (*handler)()) { keyboard_handler = handler; }

std::optional<uint8_t> keyboard_read() {
  if (handed_over.empty()) return {};
  const uint8_t byte = handed_over.front();
  handed_over.pop_front();
  return byte;
}

}  // namespace pc
