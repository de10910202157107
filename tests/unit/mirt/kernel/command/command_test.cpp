/*
 * Checks how a line becomes words and how a word finds its row, using small tables whose handlers
 * note the words they were given. A plain row runs inside command_parse, so its words can be
 * checked at once; a row with a stack runs as a process, whose words appear after settle().
 * Subcommand tables and the setters are called directly with lists of words.
 */
#include "mirt/kernel/command/command.h"

#include <string>
#include <vector>

#include "mirt/kernel/command/setters.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

std::vector<std::string> seen;
std::vector<std::string> seen_in_process;

// The result 7 can't be mistaken for the 0 and -1 that the parser gives by itself, so it shows
// that a handler ran and that its result came through.
int record(Args argv) {
  seen.assign(argv.begin(), argv.end());
  return 7;
}

int record_in_process(Args argv) {
  seen_in_process.assign(argv.begin(), argv.end());
  // The process's name is added last, to show that it comes from the row and not from the word
  // typed.
  seen_in_process.push_back(current_process->name);
  return 0;
}

// The empty name comes first to take blank lines, since an empty word begins every name. In the
// ping row, 1024 is the stack and 2 the fewest words, the command's own included. The row with the
// null name ends the table and holds the text for a word that matches nothing.
constexpr command_row<> table[] = {
    {"", record},
    {"echo", record},
    {"exit", record},
    {"Mixed", record},
    {"ping", record_in_process, 1024, 2, "ping <host>"},
    {nullptr, {}, as_call, 0, "Invalid command. Try HELP."},
};

class CommandTest : public KernelTest {
 protected:
  void SetUp() override {
    seen.clear();
    seen_in_process.clear();
  }
};

TEST_F(CommandTest, LinesSplitIntoWords) {
  // A closing quote ends a word even without a blank, so "a b"c gives two. In quotes \x41 and \101
  // are both A, and an unknown escape such as \q leaves its letter.
  const struct {
    const char* line;
    std::vector<std::string> words;
  } cases[] = {
      {"echo \"a b\"c", {"echo", "a b", "c"}},
      {"  echo  x\n ignored", {"echo", "x"}},
      // A tab ends a word only when no blank follows on the line.
      {"echo a\tb c", {"echo", "a\tb", "c"}},
      {"echo a\tb", {"echo", "a", "b"}},
      {"echo \"\\x41\\101\\n\\q\\\"\"", {"echo", "AA\nq\""}},
      {"echo \"open to the end", {"echo", "open to the end"}},
      {"", {""}},
      {"   ", {""}},
  };
  for (const auto& c : cases) {
    seen.clear();
    EXPECT_EQ(command_parse(table, c.line), 7) << c.line;
    EXPECT_EQ(seen, c.words) << c.line;
  }

  std::string many = "echo";
  for (int i = 1; i < 25; ++i) many += " w" + std::to_string(i);
  command_parse(table, many);
  // Of the 25 words 20 are kept, the command among them, so the last is w19; the rest are dropped
  // without an error.
  EXPECT_EQ(seen.size(), 20u);
  EXPECT_EQ(seen.back(), "w19");
}

TEST_F(CommandTest, CommentsAndBadEscapesRunNothing) {
  EXPECT_EQ(command_parse(table, "  #echo"), 0);
  // The line ends in a lone backslash inside the quotes, with nothing left to escape. It fails
  // without a message, unlike an unknown command.
  EXPECT_EQ(command_parse(table, "echo \"x\\"), -1);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(take_output(), "");
}

TEST_F(CommandTest, AWordTakesTheFirstRowItBeginsWithCase) {
  command_parse(table, "e 1");
  // The handler sees the word as it was typed, not the full name from the row.
  EXPECT_EQ(seen, (std::vector<std::string>{"e", "1"}));
  command_parse(table, "ex");
  EXPECT_EQ(seen, std::vector<std::string>{"ex"});
  EXPECT_EQ(command_parse(table, "mixed"), -1);
  EXPECT_EQ(take_output(), "Invalid command. Try HELP.\n");
  EXPECT_EQ(command_parse(table, "Mix"), 7);
}

TEST_F(CommandTest, ARowWithAStackRunsAsAProcessWithItsOwnWords) {
  EXPECT_EQ(command_parse(table, "ping"), -1);
  EXPECT_EQ(take_output(), "Usage: ping <host>\n");

  std::string line = "p host 64";
  EXPECT_EQ(command_parse(table, line), 0);
  // The line is overwritten before the process has run. Words that still pointed into it would
  // come out as x's, so the process must have its own copies.
  line.assign(line.size(), 'x');
  EXPECT_TRUE(seen_in_process.empty());
  settle();
  EXPECT_EQ(seen_in_process, (std::vector<std::string>{"p", "host", "64", "ping"}));
}

int count_plus_context(Args argv, int* context) { return static_cast<int>(argv.size()) + *context; }

constexpr command_row<int> sub_table[] = {
    {"one", count_plus_context},      {"two", record}, {"three", record}, {"four", record}, {"five", record},
    {"sixteen-letters-long", record}, {nullptr},
};

TEST_F(CommandTest, SubcommandsDropTheCommandWord) {
  const std::vector<std::string> words = {"mem", "o", "x"};
  int context = 10;
  // "mem" is dropped, which leaves two words, and 2 plus the context's 10 is 12.
  EXPECT_EQ(subcommand_dispatch(sub_table, Args(words), &context), 12);

  EXPECT_EQ(subcommand_dispatch(sub_table, Args(words).first(1), &context), -1);
  // Names stand five to a line in columns of 15, and a longer name is cut to 15 characters.
  EXPECT_EQ(take_output(),
            "available subcommands:\n"
            "one            two            three          four           five           \n"
            "sixteen-letters\n");
  EXPECT_EQ(subcommand_dispatch(sub_table, Args(), &context), -1);
  EXPECT_EQ(take_output(), "SUBCMD - Don't know what to do\n");
}

TEST_F(CommandTest, SettersShowAndSet) {
  // The list returned is a temporary that lives until the end of the call it is passed to, long
  // enough for a setter that reads its words there.
  const auto words = [](std::vector<std::string> list) { return list; };
  bool flag = false;
  EXPECT_EQ(param_set_bool(flag, "Flag", words({"flag", "ENABLE"})), 0);
  EXPECT_TRUE(flag);
  EXPECT_EQ(param_set_bool(flag, "Flag", words({"flag", "maybe"})), 1);
  EXPECT_TRUE(flag);
  param_set_bool(flag, "Flag", words({"flag"}));
  EXPECT_EQ(take_output(),
            "Valid options: y yes true on 1 set enable n no false off 0 clear disable\nFlag: on\n");

  int16_t small = 0;
  param_set_short(small, "Small", words({"small", "-1"}));
  param_set_short(small, "Small", words({"small"}));
  int32_t big = 1;
  param_set_long(big, "Big", words({"big", "many"}));
  param_set_long(big, "Big", words({"big"}));
  uint16_t wide = 0;
  param_set_unsigned(wide, "Wide", words({"wide", "65537"}));
  param_set_unsigned(wide, "Wide", words({"wide"}));
  // The setters don't check the range: -1 in 16 bits is shown unsigned as 65535, "many" has no
  // digits and gives 0, and 65537 wraps to 1.
  EXPECT_EQ(take_output(), "Small: 65535\nBig: 0\nWide: 1\n");

  uint16_t column = 70;
  // The ranged setter is stricter: "abc" is refused, not read as 0, although 0 itself is allowed.
  for (const char* refused : {"abc", "133", "-1"}) {
    EXPECT_EQ(param_set_ranged(column, "Wrap", words({"wrap", refused}), 0, 132), 1) << refused;
  }
  EXPECT_EQ(param_set_ranged(column, "Wrap", words({"wrap", "0"}), 0, 132), 0);
  EXPECT_EQ(column, 0);
  EXPECT_EQ(take_output(), "Wrap must be 0..132\nWrap must be 0..132\nWrap must be 0..132\n");
}

}  // namespace
}  // namespace mirt
