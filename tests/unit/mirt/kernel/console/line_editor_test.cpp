/*
 * Types keys through the keyboard process and checks two results: the line delivered to the
 * session's input and the echo on screen. The tests cover editing keys, the length limit, history,
 * completion, wrapping, binary mode and the split input window. Reading with typed() empties the
 * input, so later expectations see only newer keys.
 */
#include "mirt/kernel/console/line_editor.h"

#include <string>

#include "mirt/kernel/console/keyboard.h"
#include "mirt/kernel/pc/keyboard.h"
#include "mirt/kernel/socket/socket.h"
#include "tests/unit/mirt/kernel/console/console_test.h"

namespace mirt {
namespace {

using testing::EndsWith;
using testing::HasSubstr;

constexpr char up = 72;
constexpr char down = 80;

class LineEditorTest : public ConsoleTest {};

TEST_F(LineEditorTest, EditingKeysShapeTheLineThatIsDelivered) {
  // In the third case ^W removes the two blanks at the end, the word and one of the two blanks
  // before it, leaving "abc ". ^U drops the whole line, and either CR or LF ends one, delivered as
  // LF.
  const struct {
    const char* keys;
    const char* line;
  } cases[] = {
      {"abc\r", "abc\n"},
      {"abcd\b\r", "abc\n"},
      {"abc  def  \x17\r", "abc \n"},
      {"junk\x15ok\r", "ok\n"},
      {"a\x1a"
       "b\n",
       "a\x1a"
       "b\n"},
      {"\r", "\n"},
  };
  for (const auto& c : cases) {
    press(c.keys);
    EXPECT_EQ(typed(*command_session), c.line) << c.keys;
  }
  // ^Z is kept but never shown, and an empty line shows no line end.
  EXPECT_EQ(screen_text(), "abc\nabc\nabc\nok\nab\n");
}

TEST_F(LineEditorTest, ALineHoldsAtMost157Characters) {
  press(std::string(160, 'x') + "\r");
  // Of the 160 keys the last three are dropped, and the line end is still added.
  EXPECT_EQ(typed(*command_session), std::string(157, 'x') + "\n");
}

TEST_F(LineEditorTest, HistoryGoesBackRoundAndForward) {
  press("\x0f");
  EXPECT_EQ(screen_text(), "");
  press("a\rb\rc\r");
  typed(*command_session);
  // Three entries are held, so the fourth step back wraps from the oldest, a, to the newest, c.
  // The entered lines fill rows 2 to 4, which puts the recalled one on row 5.
  for (const char* expected : {"c", "b", "a", "c"}) {
    press_scan(up);
    EXPECT_EQ(screen_row(5), expected);
  }
  press("\r");
  EXPECT_EQ(typed(*command_session), "c\n");

  // The recalled line was written back over its entry, and the next one after it is the first.
  press_scan(down);
  EXPECT_EQ(screen_row(6), "a");
}

TEST_F(LineEditorTest, ControlBCompletesFromTheLastLineOfAnySessionButNotFromOneTypedUnseen) {
  press("hello world\r");
  session_entry* const client = session_create("host", SessionType::telnet, false, true);
  ASSERT_NE(client, nullptr);
  press("he\x02\r");
  EXPECT_EQ(typed(*client), "hello world\n");

  // With echo off the line is delivered but not remembered, so ^B on an empty line still finds
  // "hello world".
  client->echo = 0;
  press("secret\r");
  EXPECT_EQ(typed(*client), "secret\n");
  client->echo = 1;
  press("\x02\r");
  EXPECT_EQ(typed(*client), "hello world\n");
  press("\x0f");
  EXPECT_THAT(screen_text(), EndsWith("hello world\nhello world\nhello world\n"));
}

TEST_F(LineEditorTest, ABlankBeyondTheWrapColumnSendsAClientsLine) {
  press(std::string(69, 'x') + " ");
  EXPECT_EQ(typed(*command_session), "");
  // Clears the unsent line, so the client starts with an empty one.
  press("\x15");

  session_entry* const client = session_create("host", SessionType::telnet, false, true);
  ASSERT_NE(client, nullptr);
  press(std::string(69, 'x') + " ");
  EXPECT_EQ(typed(*client), "");
  // The blank is what sends the line, once 70 characters stand before it; after 69 it is merely
  // added.
  press("\x15" + std::string(70, 'x') + " ");
  EXPECT_EQ(typed(*client), std::string(70, 'x') + " \n");

  // A column of 0 turns wrapping off, so even 100 characters and a blank stay in the editor.
  wrap_column = 0;
  press(std::string(100, 'y') + " ");
  EXPECT_EQ(typed(*client), "");
}

TEST_F(LineEditorTest, InBinaryModeEveryKeyIsSentAtOnce) {
  session_entry* const client = session_create("tnc", SessionType::tip, false, true);
  ASSERT_NE(client, nullptr);
  client->mode = edit_mode::binary;
  client->echo = 0;
  // ^U and CR lose their editing meaning here and pass through unchanged, CR not becoming LF.
  press("a\x15\r");
  EXPECT_EQ(typed(*client), "a\x15\r");
  client->mode = 2;
  press("b");
  EXPECT_EQ(typed(*client), "");
}

TEST_F(LineEditorTest, TheKeyboardQueuesForASessionThatNeverReads) {
  session_entry* const client = session_create("host", SessionType::ping, false, true);
  ASSERT_NE(client, nullptr);
  for (int line = 0; line < 40; ++line) press(std::string(100, 'p') + "\r");
  // Each line is 100 characters and its LF, 4040 bytes in all. F10 working afterwards shows that
  // the keyboard process did not block on the unread queue.
  EXPECT_EQ(sock_queue_length(client->input, 0), 40 * 101);
  press_scan(68);
  EXPECT_EQ(current_session, command_session);
}

TEST_F(LineEditorTest, ASplitSessionTypesInItsInputWindow) {
  session_entry* const client = session_create("call", SessionType::ax25, true, true);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(screen_row(23), "_");
  press("hi");
  EXPECT_EQ(screen_row(23), "hi_");
  press("\b");
  EXPECT_EQ(screen_row(23), "h_");
  press("ey\r");
  // Enter empties the input window down to its cursor mark and moves the text to the output window
  // above.
  EXPECT_EQ(screen_row(23), "_");
  EXPECT_EQ(screen_row(2), "hey");
  EXPECT_EQ(typed(*client), "hey\n");
}

}  // namespace
}  // namespace mirt
