#include "mirt/shutdown.h"

#include <string>
#include <vector>

#include "mirt/kernel/core/hooks.h"
#include "mirt/kernel/text/path.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

using Shutdown = KernelTest;

TEST_F(Shutdown, ExitRunsTheOnExitScriptOnceAndEndsWithZero) {
  // The script's own exit does nothing, so the line after it runs too.
  write_file("onexit.vek", "log before.log\nexit\nlog after.log\n");
  const std::vector<std::string> words = {"exit", "5"};
  EXPECT_EXIT(exit_command(Args(words)), testing::ExitedWithCode(0), "");
  EXPECT_TRUE(file_exists("before.log"));
  EXPECT_TRUE(file_exists("after.log"));
  EXPECT_NE(read_file("after.log").find(" - Shutdown "), std::string::npos);
}

TEST_F(Shutdown, TheFatalOneRunsTheScriptAndEndsAtOnceWithItsCode) {
  write_file("onexit.vek", "log fatal.log\n");
  EXPECT_EXIT(memory_guard_fired(), testing::ExitedWithCode(252), "");
  EXPECT_TRUE(file_exists("fatal.log"));
  EXPECT_EQ(read_file("fatal.log").find("Shutdown"), std::string::npos);
}

TEST_F(Shutdown, AnotherProcessThatAsksWaitsForTheFirst) {
  // The second asks while the first yields for its output to leave; the first code stands.
  const auto body = [] {
    proc_create("second", 512, [] { exit_command(252); });
    exit_command(0);
  };
  EXPECT_EXIT(
      {
        proc_create("first", 512, body);
        for (;;) proc_sleep_ms(1000);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace mirt
