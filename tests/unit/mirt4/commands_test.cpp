#include "mirt/commands.h"

#include <regex>
#include <string>

#include "mirt/kernel/text/path.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

using TopLevel = KernelTest;

TEST_F(TopLevel, Mirt4HasItsOwnStatusAndLacksSomeCommands) {
  const auto run = [this](const char* line) {
    command_parse(main_commands, line, static_cast<session_entry*>(nullptr));
    return take_output();
  };
  EXPECT_TRUE(std::regex_search(run("status"), std::regex("^System time:  .*\nStart time:   .*\n"
                                                          "Elapsed time: \\d+d:\\d\\dh:\\d\\dm:\\d\\ds\n\n"
                                                          "Load info:    CodeSeg=0000, DataSeg=0000\n\n")));
  EXPECT_EQ(run("mtask"), "Invalid command. Try HELP.\n");
  EXPECT_EQ(path_table_size(), 34u);
  EXPECT_EQ(node_path(NodePath::onexit), "");
}

}  // namespace
}  // namespace mirt
