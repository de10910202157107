#include "platform/processor.h"

#include <cerrno>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/device.h"

namespace pc {
namespace {

/// A busy program looks at the host at every so-manieth safe point.
constexpr int safe_points_per_look = 64;

/// An idle program whose devices have input in hand takes it without a poll, this many times in a row.
constexpr int most_unpolled_rounds = 32;

bool interrupt_flag = true;
int unpolled_rounds = 0;
int safe_points_left = safe_points_per_look;
void (*tick_handler)() = nullptr;
uint64_t last_tick = 0;
bool waited = false;
std::vector<Device> devices;
std::vector<pollfd> watched;

bool prepare_devices(Occasion occasion) {
  bool pending = false;
  for (size_t i = 0; i < devices.size(); ++i) {
    watched[i] = {.fd = -1, .events = 0, .revents = 0};
    pending |= devices[i].prepare(occasion, watched[i]);
  }
  return pending;
}

timespec time_to_next_tick() {
  const uint64_t now = timer_counts();
  const uint64_t next = (last_tick + 1) * counts_per_tick;
  if (now >= next) return {};
  return {.tv_sec = 0, .tv_nsec = static_cast<long>(counts_to_ms((next - now + 1) * 1'000'000))};
}

/// A program that may sleep looks first: what is in hand already is taken as if it were busy still.
void poll_host(bool may_sleep) {
  const timespec no_time{};
  const int ready = ppoll(watched.data(), watched.size(), &no_time, nullptr);
  waited = may_sleep && ready == 0;
  if (!waited) return;
  if (clock_is_manual()) {
    if (ticks() == last_tick) advance_clock(1);
    return;
  }
  const timespec limit = time_to_next_tick();
  ppoll(watched.data(), watched.size(), &limit, nullptr);
}

void take_interrupts(Occasion occasion) {
  const int program_errno = errno;
  const bool was_enabled = std::exchange(interrupt_flag, false);
  safe_points_left = safe_points_per_look;

  const bool pending = prepare_devices(occasion);
  waited = false;
  if (occasion == Occasion::busy || !pending || ++unpolled_rounds > most_unpolled_rounds) {
    unpolled_rounds = 0;
    poll_host(occasion == Occasion::idle && !pending);
  }

  for (size_t i = 0; i < devices.size(); ++i) devices[i].service(occasion, watched[i].revents);
  if (const uint64_t tick = ticks(); std::exchange(last_tick, tick) != tick && tick_handler) tick_handler();

  interrupt_flag = was_enabled;
  errno = program_errno;
}

}  // namespace

bool interrupts_enabled() { return interrupt_flag; }
void set_interrupts_enabled(bool enabled) { interrupt_flag = enabled; }
void set_tick_handler(void (*handler)()) { tick_handler = handler; }

void idle() { take_interrupts(Occasion::idle); }

void safe_point() {
  if (--safe_points_left <= 0 && interrupt_flag) take_interrupts(Occasion::busy);
}

void add_device(Device device) {
  devices.push_back(std::move(device));
  watched.emplace_back();
}

bool waited_for_host() { return waited; }

void flush_devices() { prepare_devices(Occasion::idle); }

}  // namespace pc
