/*
 * Checks that mem refuses the subcommands that mirt4 does not have, and that it answers with the
 * list of those it does.
 */
#include "mirt/kernel/command/memory_command.h"

#include <string>
#include <vector>

#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

using Mem = KernelTest;

TEST_F(Mem, HasNoOverviewAndNoUsedList) {
  // The single "u" must fail as well, so no listed row may accept it as a short form.
  for (const char* word : {"overview", "usedlist", "u"}) {
    const std::vector<std::string> words = {"mem", word};
    EXPECT_EQ(mem_command(words), -1) << word;
    const std::string listing = take_output();
    EXPECT_THAT(listing, testing::StartsWith("available subcommands:\n")) << word;
    EXPECT_THAT(listing, testing::Not(testing::HasSubstr("overview")));
    EXPECT_THAT(listing, testing::HasSubstr("freelist"));
  }
}

}  // namespace
}  // namespace mirt
