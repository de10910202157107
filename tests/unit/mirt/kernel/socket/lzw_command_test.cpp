/*
 * Runs the `lzw` command on lists of words and checks the printed text and the result of each
 * call. The settings it changes outlive a call, so the cases form one sequence and cannot be
 * reordered.
 */
#include "mirt/kernel/socket/commands.h"
#include "mirt/kernel/socket/lzw.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

class LzwCommand : public KernelTest {
 protected:
  // Puts the command's name in front, leaves the return value in `result`, and takes the output so
  // that the next call starts with none.
  std::string lzw(std::vector<std::string> words) {
    words.insert(words.begin(), "lzw");
    result = lzw_command(words);
    return take_output();
  }
  int result = 0;
};

TEST_F(LzwCommand, ShowsAndSetsTheOfferedWidthAndMode) {
  struct Case {
    std::vector<std::string> words;
    std::string output;
    int result;
  };
  const Case cases[] = {
      {{"bits"}, "LZW bits: 16\n", 0},
      {{"B", "12"}, "", 0},
      {{"b"}, "LZW bits: 12\n", 0},
      {{"bits", "8"}, "LZW bits must be 9..16\n", 1},
      {{"bits", "17"}, "LZW bits must be 9..16\n", 1},
      {{"mode"}, "LZW mode: compact\n", 0},
      {{"M", "Fast"}, "", 0},
      {{"m"}, "LZW mode: fast\n", 0},
      {{"mode", "c"}, "", 0},
      {{"mode", "x"}, "Usage: lzw mode <fast|compact>\n", 1},
      {{"mode"}, "LZW mode: compact\n", 0},
      {{"trace"}, "", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lzw(c.words), c.output) << c.words[0];
    EXPECT_EQ(result, c.result) << c.words[0];
  }
  // The refused 8 and 17 did not disturb the 12 set before them.
  EXPECT_EQ(lzw_bits_setting, 12);
}

}  // namespace
}  // namespace mirt
