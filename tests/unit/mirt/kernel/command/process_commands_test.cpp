/*
 * Puts processes into the suspended, waiting and ready states and checks the order, flags and
 * columns in which ps lists them. The calling test is itself the running process, cmdintrp, and so
 * comes last.
 */
#include "mirt/kernel/command/process_commands.h"

#include <string>
#include <vector>

#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

using testing::ContainsRegex;

struct Ps : KernelTest {
  std::string ps() {
    const std::vector<std::string> words = {"ps"};
    EXPECT_EQ(ps_command(words), 0);
    return take_output();
  }
};

const int never = 0;

TEST_F(Ps, ListsTheSuspendedTheWaitingTheReadyAndLastTheRunningProcess) {
  process_record* parked = proc_create("parked", 300, [] { proc_wait_event(&never); });
  proc_create("waiter", 400, [] { proc_wait_event(&never); });
  // Both processes must reach their wait before the suspend; otherwise parked would not show W
  // together with S.
  settle();
  proc_suspend(parked);
  // Nothing settles after this, so the process is still ready, with an empty event column, when ps
  // looks.
  proc_create("ready", 500, [] {});
  const std::string listing = ps();

  EXPECT_THAT(listing,
              ContainsRegex("^Stack [0-9a-f]+ max intstk [0-9]+\n"
                            "PID       SP        stksize   maxstk    event     fl  in  out  name\n"));
  const std::string id = "[0-9a-f]+ +[0-9a-f]+ +";
  EXPECT_THAT(listing, ContainsRegex("\n" + id + "300 +[0-9]+ +[0-9a-f]+ +IWS +[0-9]+ +[0-9]+  parked\n"));
  EXPECT_THAT(listing, ContainsRegex("\n" + id + "400 +[0-9]+ +[0-9a-f]+ +IW  [0-9]+ +[0-9]+  waiter\n"));
  EXPECT_THAT(listing, ContainsRegex("\n" + id + "500 +[0-9]+ +          I   +[0-9]+ +[0-9]+  ready\n"));
  // The running process shows a stack size of 0, and the final $ proves that nothing follows it.
  EXPECT_THAT(listing, ContainsRegex("\n[0-9a-f]+ +0 +0 +0 {9}          I    ?[0-9]+ +[0-9]+  cmdintrp\n$"));
  const auto at = [&listing](const char* name) { return listing.find(name); };
  EXPECT_LT(at("parked"), at("killer"));
  EXPECT_LT(at("timer"), at("ready"));
}

}  // namespace
}  // namespace mirt
