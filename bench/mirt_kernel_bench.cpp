// Times mirt's process switch, and a clock tick with no timer due: the tick hooks, the timer process's
// pass and the idle poll that brings the tick.

#include <chrono>
#include <cstdio>

#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/core/process.h"
#include "mirt/kernel/core/timer.h"
#include "platform/arena.h"
#include "platform/clock.h"

namespace {

constexpr int round_trips = 2'000'000;
constexpr uint32_t ticks = 200'000;

double nanoseconds_each(int count, void (*run)()) {
  const auto start = std::chrono::steady_clock::now();
  run();
  const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / count;
}

}  // namespace

int main() {
  pc::set_arena_size(4 << 20);
  pc::use_manual_clock(0);
  mirt::clock_hook_tick();
  mirt::proc_init_main("main");
  mirt::proc_create("killer", 512, mirt::killer_process);
  mirt::proc_create("timer", 2048, mirt::timer_process);
  mirt::start_up_flag = false;

  static const mirt::Weak<mirt::process_record> partner = mirt::proc_create("partner", 256, [] {
    for (;;) mirt::proc_yield();
  });
  const double switch_ns = nanoseconds_each(2 * round_trips, [] {
    for (int i = 0; i < round_trips; ++i) mirt::proc_yield();
  });
  mirt::proc_kill(partner);

  // Only the main process's own alarm is running, and it is due once at the end.
  const double tick_ns = nanoseconds_each(static_cast<int>(ticks), [] { mirt::proc_sleep_ms(ticks * 55); });
  std::printf("process switch %.1f ns, tick with no timer due %.1f ns\n", switch_ns, tick_ns);
  std::fflush(stdout);
  std::_Exit(0);
}
