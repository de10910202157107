/*
 * Tests context switches, the watchdog and the check of the memory size. What would end or restart
 * the process runs inside EXPECT_EXIT, in a child process, so the test program itself goes on.
 */
#include "platform/machine.h"

#include <gtest/gtest.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/context.h"

namespace pc {
namespace {

// Global, because the function given to Context::create captures nothing.
std::unique_ptr<Context> first;
std::unique_ptr<Context> second;

/// Switches back and forth, and tells whether `errno` stayed the caller's own.
bool errno_survives_switches(void (*before_switching)()) {
  first = Context::of_program();
  second = Context::create([] {
    for (errno = EPIPE;;) second->switch_to(*first);
  });
  // Starts the second context, which sets its errno once and switches back. Whatever starting
  // costs is thus spent before before_switching runs.
  first->switch_to(*second);
  before_switching();
  errno = ENOENT;
  for (int i = 0; i < 1000; ++i) first->switch_to(*second);
  return errno == ENOENT;
}

TEST(Context, KeepsErrno) {
  EXPECT_TRUE(errno_survives_switches([] {}));
}

#ifdef __x86_64__
TEST(Context, SwitchesWithoutSystemCalls) {
  const auto forbid_system_calls = [] {
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0) std::perror("system calls cannot be forbidden here");
  };
  // Strict mode kills the process for calls other than read, write, exit and sigreturn. The C
  // library's exit uses exit_group, hence the raw call.
  EXPECT_EXIT(syscall(SYS_exit, errno_survives_switches(forbid_system_calls) ? 0 : 1),
              testing::ExitedWithCode(0), "");
}
#endif

TEST(Machine, TheWatchdogRestartsOnlyAProgramThatHasStoppedFeedingIt) {
  const auto feed_then_hang = [] {
    // The program that comes up again is this one, told to run no test, so it exits with 0.
    static char name[] = "rebooted", no_tests[] = "--gtest_filter=-*";
    static char* arguments[] = {name, no_tests, nullptr};
    power_on(arguments);
    watchdog_set(4);
    // Feeding for 10 ticks outlasts the limit of 4, so reaching "still up" proves that feeding
    // works.
    for (const uint64_t end = ticks() + 10; ticks() < end;) watchdog_feed();
    std::fputs("still up", stderr);
    for (const uint64_t end = ticks() + 200; ticks() < end;) continue;
    _exit(1);
  };
  EXPECT_EXIT(feed_then_hang(), testing::ExitedWithCode(0), "still up");
}

TEST(Machine, RefusesAMemorySizeThatIsNone) {
  for (const char* value : {"lots", "640k", "-1", "0", "99999999999999999999999"}) {
    setenv("PC_MEMORY", value, 1);
    EXPECT_EXIT(power_on(nullptr), testing::ExitedWithCode(1), "^PC_MEMORY: [^\n]+\n$") << value;
  }
}

}  // namespace
}  // namespace pc
