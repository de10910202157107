/*
 * Tests how a command line becomes words, how a word finds its row in a command table, and how
 * settings read their values. Splitting is tested on its own; the other tests go through a node,
 * where run gives the output and result holds the command's return value.
 */
#include "tests/unit/zorv/node_test.h"
#include "zorv/kernel/command/setters.h"
#include "zorv/kernel/command/top_level.h"
#include "zorv/kernel/socket/stream.h"

namespace zorv {
namespace {

using Interpreter = NodeTest;
using Words = std::vector<std::string>;

TEST(CommandLine, IsSplitIntoWords) {
  // "#" starts a comment only as the first thing on the line, and a closing quote ends a word even
  // without a space. A backslash at the very end of an open quote fails the whole line, whereas a
  // missing quote does not. Words after the twentieth are dropped.
  const std::pair<const char*, std::optional<Words>> cases[] = {
      {"  a\tbc  d \r\nignored", Words{"a", "bc", "d"}},
      {" \n", Words{""}},
      {"  # comment", Words{}},
      {"a #b c\"d", Words{"a", "#b", "c\"d"}},
      {R"("a b"c "" "open)", Words{"a b", "c", "", "open"}},
      {R"("\x41\102\t\"\q\\")", Words{"AB\t\"q\\"}},
      {R"(a "b\)", std::nullopt},
      {"a a a a a a a a a a a a a a a a a a a a b", Words(20, "a")},
  };
  for (const auto& [line, words] : cases) EXPECT_EQ(split_command_line(line), words) << line;
}

TEST_F(Interpreter, TheFirstRowThatAWordBeginsWins) {
  // Abbreviations ignore case, and the order of the table decides between rows that share a
  // beginning.
  for (const auto& [word, name] :
       {std::pair{"c", "connect"}, {"D", "disconnect"}, {"s", "session"}, {"", ""}}) {
    EXPECT_STREQ(find_command(top_level_commands(), word)->name, name);
  }
}

TEST_F(Interpreter, AnswersAndResults) {
  const struct {
    const char* line;
    const char* output;
    int result;
  } cases[] = {
      {"nonsense", "Unknown command; type \"?\" for list\n", -1},
      {"detach", "Usage: detach <interface>\n", -1},
      {"MEM TH 100", "", 0},
      {"memory thresh", "Free memory threshold (bytes): 100\n", 1},
      {"memory minalloc 65537", "", 0},
      {"memory minalloc", "Minimum allocation size (bytes): 1\n", 1},
      {"isat ENABLE", "", 0},
      {"isat", "AT/386 mode: on\n", 1},
      {"isat o", "Valid options: Y yes true on 1 set enable n no false off 0 clear disable\n", 1},
      {"memory x",
       "valid subcommands:\n"
       "debug          freelist       ibufsize       minalloc       minheap        \n"
       "nibufs         sizes          status         thresh                        \n",
       -1},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(run(each.line), each.output) << each.line;
    EXPECT_EQ(result, each.result) << each.line;
  }
}

TEST_F(Interpreter, TheMemoryThresholdIsShownUnsigned) {
  run("memory thresh -1");
  EXPECT_THAT(run("memory status"), testing::HasSubstr("\nthreshold 4294967295, minheap "));
}

TEST_F(Interpreter, ARowWithAStackRunsAsAProcessWithItsOwnWords) {
  static constexpr command_row<> table[] = {
      {"greet",
       +[](Args argv) { return out_printf("%s %s\n", current_process->name.c_str(), argv[1].c_str()); }, 200},
  };
  // The long word does not fit inside a string object, so its characters lie elsewhere. The vector
  // is gone after this statement, so the process needs words of its own. It bears the row's full
  // name, not the typed "gr".
  EXPECT_EQ(subcommand_dispatch(table, Words{"test", "gr", "a word too long to be stored in place"}), 0);
  EXPECT_EQ(take_output(), "greet a word too long to be stored in place\n");
}

TEST_F(Interpreter, ARangedSettingKeepsItsBounds) {
  uint16_t bits = 9;
  // 8 and 17 lie just outside the bounds, and -9 must not slip in as a positive number.
  for (const char* word : {"8", "17", "x", "-9"})
    EXPECT_EQ(param_set_ranged(bits, "Bits", Words{"b", word}, 9, 16), 1);
  EXPECT_THAT(take_output(), testing::StartsWith("Bits must be 9..16\n"));
  EXPECT_EQ(param_set_ranged(bits, "Bits", Words{"b", "16"}, 9, 16), 0);
  EXPECT_EQ(bits, 16);
}

}  // namespace
}  // namespace zorv
