/*
 * Runs real programs through shell_run and checks their exit status, the files they leave and the
 * order of the I/O hooks. The swap setting decides whether the words are a program with its
 * arguments or a command line for a shell. Recording hooks stand in for the real ones and log
 * their calls in a shared list that run() clears first.
 */
#include "mirt/kernel/console/shell.h"

#include <stdlib.h>

#include <string>
#include <vector>

#include "mirt/kernel/command/top_level.h"
#include "mirt/kernel/core/machine.h"
#include "platform/screen.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

std::vector<std::string> happened;

// The last field marks hooks that are called only when swapping takes place. Stops run in table
// order and starts in reverse, as the swap test shows.
constexpr shell_io_hook recording_hooks[] = {
    {[] { happened.push_back("stop drivers"); }, [] { happened.push_back("start drivers"); }, true},
    {[] { happened.push_back("stop status"); }, [] { happened.push_back("start status"); }, false},
};

class ShellTest : public KernelTest {
 protected:
  ShellTest() {
    // Variables from the environment of the test run would otherwise take the place of the program
    // passed to run().
    unsetenv("COMSPEC");
    unsetenv("MAILER");
    shell_io_hooks = recording_hooks;
  }
  // The setting is global and would change how later tests run their words.
  ~ShellTest() override { swap_setting = false; }

  static int run(std::vector<std::string> words, const char* variable = "COMSPEC",
                 const char* program = "COMMAND.COM") {
    happened.clear();
    return shell_run(variable, program, words);
  }
};

TEST_F(ShellTest, WithSwapOffTheFirstWordIsAProgramAndItsStatusTheResult) {
  // sh -c takes the word after its script as $0, so the file shows that "first word" stayed one
  // argument.
  EXPECT_EQ(run({"!", "sh", "-c", "echo $0 > ran; exit 3", "first word"}), 3);
  EXPECT_EQ(read_file("/ran"), "first word\n");
  EXPECT_EQ(happened, (std::vector<std::string>{"stop status", "start status"}));
  EXPECT_EQ(run({"!", "no-such-program-here"}), -1);
  // Words never meet a shell.
  EXPECT_EQ(run({"!", "touch", "a;b"}), 0);
  EXPECT_TRUE(file_exists("/a;b"));
}

TEST_F(ShellTest, WithoutWordsTheVariableIsACommandLine) {
  setenv("MAILER", "sh -c 'echo mailer > ran; exit 5'", 1);
  EXPECT_EQ(run({"mail"}, "MAILER", "mail"), 5);
  EXPECT_EQ(read_file("/ran"), "mailer\n");
  setenv("COMSPEC", "exit 6", 1);
  // exit is a shell builtin, not a program, so a result of 6 proves that the variable went through
  // a shell.
  EXPECT_EQ(run({"shell"}), 6);
}

TEST_F(ShellTest, WithSwapOnTheWordsGoBehindSlashCAndTheDriversStop) {
  swap_setting = true;
  // This time a shell expands $0 and handles the redirection. Its exit status of 4 is not passed
  // on; the result is 0.
  EXPECT_EQ(run({"!", "echo", "[$0]", ">", "ran;", "exit", "4"}), 0);
  EXPECT_EQ(read_file("/ran"), "[/bin/sh]\n");
  EXPECT_EQ(happened,
            (std::vector<std::string>{"stop drivers", "stop status", "start status", "start drivers"}));

  // A tail longer than its buffer runs nothing, rather than part of the command.
  EXPECT_EQ(run({"!", "echo", std::string(250, 'x'), ">", "long"}), 0);
  EXPECT_FALSE(file_exists("/long"));

  // Under a multitasker nothing would be swapped, so the words are a program's again.
  multitasker_kind = multitasker::set_by_command;
  EXPECT_EQ(run({"!", "sh", "-c", "exit 4"}), 4);
  EXPECT_EQ(happened, (std::vector<std::string>{"stop status", "start status"}));
}

TEST_F(ShellTest, SwapIsASetting) {
  for (const char* line : {"swap", "swap on", "swap"})
    EXPECT_EQ(command_parse(main_commands, line, static_cast<session_entry*>(nullptr)), 0);
  settle();
  // Three commands print two lines: the one that sets a value is silent.
  EXPECT_EQ(take_output(), "EMS/XMS/FILE swapping: off\nEMS/XMS/FILE swapping: on\n");
  EXPECT_TRUE(swap_setting);
}

TEST_F(ShellTest, TheScreenComesBackAsItWas) {
  pc::screen_paint(3, 0, "before", 0x1e);
  // Copied because the cells are a view of the live screen, which the next paint changes.
  const std::vector<pc::Cell> before(pc::screen_cells().begin(), pc::screen_cells().end());
  shell_io_state state;
  ASSERT_TRUE(shell_io_suspend(state));
  pc::screen_paint(3, 0, "during", 0x07);
  shell_io_resume(state);
  EXPECT_TRUE(std::ranges::equal(pc::screen_cells(), before));
}

}  // namespace
}  // namespace mirt
