/*
 * Draws the status line and checks its text and colours directly in the screen cells.
 */
#include "mirt/kernel/console/status_line.h"

#include <string>

#include "platform/screen.h"
#include "tests/unit/mirt/kernel/console/console_test.h"

namespace mirt {
namespace {

using StatusLine4Test = ConsoleTest;

TEST_F(StatusLine4Test, TheProductWordIsMirt4AndTheClockIsInTheStatusLinesAttribute) {
  status_line_draw();
  std::string text;
  // One character is taken per cell, so a position in the text is also the index of its cell.
  for (const pc::Cell cell : pc::screen_cells().first(160)) text += static_cast<char>(cell.character);
  EXPECT_TRUE(text.starts_with(" MIRT4  Coreleft")) << text;
  EXPECT_EQ(pc::screen_cells()[0].attribute, 0x47);
  const size_t clock = text.find(" 12:00 ");
  ASSERT_NE(clock, std::string::npos);
  EXPECT_EQ(pc::screen_cells()[clock - 1].attribute, 0x30);  // the closing line
  // The match starts at the blank, so one further on is the first digit of the time.
  EXPECT_EQ(pc::screen_cells()[clock + 1].attribute, 0x30);
}

}  // namespace
}  // namespace mirt
