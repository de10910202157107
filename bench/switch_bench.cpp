// Times a process switch, through the scheduler, against the C library's swapcontext.

#include <ucontext.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "zorv/kernel/core/process.h"

namespace {

constexpr int round_trips = 2'000'000;

template <class RoundTrip>
double nanoseconds_per_switch(RoundTrip round_trip) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < round_trips; ++i) round_trip();
  const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / round_trips / 2;
}

double time_processes() {
  zorv::proc_init_main("main");
  zorv::proc_create("partner", 256, [] {
    for (;;) zorv::proc_yield();
  });
  return nanoseconds_per_switch(zorv::proc_yield);
}

double time_swapcontext() {
  static ucontext_t self, partner;
  std::vector<char> stack(64 * 1024);
  getcontext(&partner);
  partner.uc_stack.ss_sp = stack.data();
  partner.uc_stack.ss_size = stack.size();
  makecontext(
      &partner,
      [] {
        for (;;) swapcontext(&partner, &self);
      },
      0);
  return nanoseconds_per_switch([] { swapcontext(&self, &partner); });
}

}  // namespace

int main() {
  const double ours = time_processes();
  const double theirs = time_swapcontext();
  std::printf("process switch %.1f ns, swapcontext %.1f ns: %.1f times as fast\n", ours, theirs,
              theirs / ours);
  std::fflush(stdout);
  std::_Exit(0);
}
