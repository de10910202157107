/*
 * Pins down the top-level command set of mirt4 by running command lines against main_commands and
 * reading the output. One test looks at replies and path settings, the other at the rows listed by
 * the main table and by the start and attach tables.
 */
#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "mirt/kernel/command/top_level.h"
#include "mirt/kernel/files/paths.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

using TopLevel = KernelTest;

TEST_F(TopLevel, Mirt4HasItsOwnStatusAndLacksSomeCommands) {
  // The result of the parse is dropped on purpose, since some of these lines are meant to fail and
  // only their text counts.
  const auto run = [this](const char* line) {
    command_parse(main_commands, line, static_cast<session_entry*>(nullptr));
    return take_output();
  };
  // The pattern is tied to the start of the output but not to its end, so more status text may
  // follow.
  EXPECT_TRUE(std::regex_search(run("status"), std::regex("^System time:  .*\nStart time:   .*\n"
                                                          "Elapsed time: \\d+d:\\d\\dh:\\d\\dm:\\d\\ds\n\n"
                                                          "Load info:    CodeSeg=0000, DataSeg=0000\n\n")));
  EXPECT_EQ(run("mtask"), "Invalid command. Try HELP.\n");
  // Here `sysop` sets the code, but its row is the same as mirt's.
  EXPECT_EQ(run("sysop"), "Usage: <number>\n");
  EXPECT_EQ(path_table_size(), 34u);
  EXPECT_EQ(node_path(NodePath::onexit), "");
}

TEST_F(TopLevel, ListsMirt4sOwnRows) {
  // Drops the heading line and splits the rest at white space, so each row name becomes one word
  // whatever the column layout.
  const auto words = [this](const char* line) {
    command_parse(main_commands, line, static_cast<session_entry*>(nullptr));
    std::istringstream listing(take_output());
    std::string heading;
    std::getline(listing, heading);
    std::vector<std::string> found;
    for (std::string word; listing >> word;) found.push_back(word);
    return found;
  };
  // Compares whole words: a listed "pop3" would not pass for "pop".
  const auto has = [](const std::vector<std::string>& found, const char* word) {
    return std::find(found.begin(), found.end(), word) != found.end();
  };
  const std::vector<std::string> help = words("?");
  EXPECT_EQ(help.size(), 75u);
  for (const char* missing : {"ftype", "ftptdisc", "mtask", "pop2", "pop3", "setsysop"}) {
    EXPECT_FALSE(has(help, missing)) << missing;
  }
  EXPECT_TRUE(has(help, "pop") && has(help, "sysop"));
  // No row is called "none", so the table answers with its list of valid names.
  const std::vector<std::string> start = words("start none");
  EXPECT_TRUE(has(start, "pop") && !has(start, "pop3"));
  EXPECT_TRUE(has(words("attach none"), "axip"));
}

}  // namespace
}  // namespace mirt
