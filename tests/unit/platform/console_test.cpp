/*
 * Covers both directions of the console. KeyDecoder turns terminal bytes into PC key codes. Window
 * and screen_paint() fill one shared grid of character and attribute cells, Painter sends the
 * changes in that grid to the terminal, and Transcript keeps what windows wrote as plain lines.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "platform/keyboard_input.h"
#include "platform/screen_output.h"

namespace pc {
namespace {

using namespace std::string_literals;
using testing::ElementsAre;

// Keys without a character are a zero byte and a scan code. Building the string from a list keeps
// the zero, which would end a C string.
std::string extended(int scan) { return {'\0', static_cast<char>(scan)}; }

// Characters are turned into code page 437: ü is 0x81, and € has no place there and becomes a
// question mark. Bytes that are not valid UTF-8 pass as they are.
TEST(KeyDecoder, KnowsTheUsualTerminalsHoweverTheBytesAreSplit) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\3\23\32\n", "a\3\23\32\n"},
      {"\177", "\b"},
      {"\0"s, extended(3)},
      {"\35", extended(68)},
      {"\033[A\033OB", extended(72) + extended(80)},
      {"\033OP\033[11~\033[[A", extended(59) + extended(59) + extended(59)},
      {"\033[15~\033[21~\033[24~", extended(63) + extended(68) + extended(134)},
      {"\033[1;2P\033[25~\033[21;5~\033[23;3~", extended(84) + extended(84) + extended(103) + extended(139)},
      {"\033[H\033[1~\033[1;5H", extended(71) + extended(71) + extended(119)},
      {"\033[3~\033[6;5~\033[Z", extended(83) + extended(118) + extended(15)},
      {"\033[99999999999~\033[?1;2cx", "x"},
      {"\033x\033\033[A", "\033x\033" + extended(72)},
      {"\033[\r", "\033[\r"},
      {"ü░€😀", "\x81\xb0??"},
      {"\xfc\xc3z", "\xfc\xc3z"},
  };
  for (const auto& [input, keys] : cases) {
    EXPECT_EQ(KeyDecoder().decode(input), keys);
    KeyDecoder decoder;
    std::string one_by_one;
    // Fed one byte at a time, the decoder must keep an unfinished sequence from call to call.
    for (const char byte : input) one_by_one += decoder.decode({&byte, 1});
    EXPECT_EQ(one_by_one, keys);
  }
}

// A lone ESC may be the start of a cursor key, so it is held back. Once given up it is a key of
// its own, and the [A after it is plain text.
TEST(KeyDecoder, HoldsALoneEscapeUntilItIsGivenUp) {
  KeyDecoder decoder;
  EXPECT_EQ(decoder.decode("\033"), "");
  EXPECT_EQ(decoder.give_up(), "\033");
  EXPECT_EQ(decoder.decode("[A"), "[A");
}

// LF, CR LF and CR each count as one line end and come out as a single CR.
TEST(KeyDecoder, TypesOneEnterForEachLineOfAPipe) {
  EXPECT_EQ(KeyDecoder(true).decode("a\nb\r\n\nc\r"), "a\rb\r\rc\r");
}

std::vector<std::string> rows(int count) {
  std::vector<std::string> texts(count);
  // Cells lie row after row: with 20 columns, cell 45 belongs to row 45 / 20 = 2.
  for (int i = 0; i < count * screen_size().columns; ++i) {
    texts[i / screen_size().columns] += static_cast<char>(screen_view()[i].character);
  }
  // In a blank row the search yields npos, and npos + 1 wraps to 0, so the whole row is erased.
  for (std::string& text : texts) text.erase(text.find_last_not_of(' ') + 1);
  return texts;
}

TEST(Window, WrapsScrollsAndErasesWithinItsOwnRows) {
  ASSERT_TRUE(screen_resize({8, 20}));
  screen_paint(0, 0, "a status line that is too long", attribute_plain);
  screen_paint(4, 0, "below", attribute_plain);
  Window window(1, 3, attribute_plain);
  // The 20 digits fill their row without moving on, so the CR LF after them gives one new row and
  // not two. Four lines in three rows scroll the first one out.
  window.write("gone\r\na\tb\r\n12345678901234567890\r\nx");
  EXPECT_THAT(rows(5),
              ElementsAre("a status line that i", "a       b", "12345678901234567890", "x", "below"));

  // The x and 19 digits fill the row, and ab wraps to the next. The three erasures take b, a and
  // then, back across the wrap, the last 0, whose place the ! gets.
  window.write("2345678901234567890ab\b \b\b \b\b \b!");
  EXPECT_THAT(rows(5), ElementsAre("a status line that i", "12345678901234567890", "x234567890123456789!", "",
                                   "below"));
}

// The high half of an attribute is the background, the low half the foreground. PC colours swap
// red and blue against the ANSI numbers, so 31 turns 0x17 into 0x14; 7 swaps the halves to 0x71.
TEST(Window, UnderstandsColourSequences) {
  const std::pair<const char*, int> cases[] = {
      {"\033[31m", 0x14},       {"\033[1;36;43m", 0x6b},           {"\033[5;94m", 0x99},
      {"\033[31m\033[m", 0x17}, {"\033[1;32m\033[22;39m", 0x17},   {"\033[7m", 0x71},
      {"\033[38;5;1m", 0x17},   {"\033[>4;1m\033[2J\033(B", 0x17},
  };
  for (const auto& [sequence, attribute] : cases) {
    Window window(0, 1, 0x17);
    window.write(sequence);
    window.write("x");
    // Skips the ESC, so that a failure message stays readable.
    EXPECT_EQ(screen_view()[0], (Cell{'x', static_cast<uint8_t>(attribute)})) << sequence + 1;
  }
}

TEST(Painter, SendsOnlyWhatChanged) {
  Painter painter;
  painter.start_over(screen_size());
  screen_paint(0, 0, "12:00", 0x5f);
  // In 0x5f the foreground f is sent as 97 and the background 5 as 45.
  EXPECT_THAT(painter.update(), testing::HasSubstr("\033[0;97;45m12:00"));

  screen_paint(0, 0, "12:00", 0x5f);
  EXPECT_FALSE(painter.is_behind());
  screen_paint(0, 0, "12:0\xb0", 0x5f);
  // Just the fifth character differs, so the cursor moves to column 5. No colour is sent, because
  // it is the same as before.
  EXPECT_EQ(painter.update(), "\033[?25l\033[1;5H░\033[1;1H\033[?25h");
}

/// The output without the few sequences that a painter needs.
std::string without_own_sequences(const std::string& output) {
  std::string rest;
  for (size_t i = 0; i < output.size(); ++i) {
    if (output.compare(i, 2, "\033[") != 0) {
      rest += output[i];
      continue;
    }
    const size_t end = output.find_first_not_of("0123456789;", i + 2);
    const std::string tail = output.substr(end, 4);
    if (tail == "?25l" || tail == "?25h") {
      // Stops on the last byte of ?25l or ?25h; the loop's own step moves past it. Clearing the
      // screen with J is accepted near the start of the output alone.
      i = end + 3;
    } else if (tail[0] == 'H' || tail[0] == 'm' || (i < 20 && tail[0] == 'J')) {
      i = end;
    } else {
      // An unexpected sequence keeps its ESC, which has_control() then finds.
      rest += output[i];
    }
  }
  return rest;
}

/// C0, DEL, or C1 in UTF-8.
bool has_control(std::string_view text, std::string_view allowed) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<uint8_t>(text[i]);
    if ((byte < ' ' || byte == 0x7f) && allowed.find(text[i]) == allowed.npos) return true;
    // C1 codes are C2 80 to C2 9F in UTF-8; C2 9B, for one, acts like ESC [.
    if (byte == 0xc2 && static_cast<uint8_t>(text[i + 1]) < 0xa0) return true;
  }
  return false;
}

TEST(Console, NoControlByteReachesTheHost) {
  Transcript transcript;
  screen_transcribe(&transcript);
  Painter painter;
  painter.start_over(screen_size());
  Window window(1, 24, attribute_plain);
  // A fixed seed makes a failing round repeatable.
  std::mt19937 random(1);
  for (int round = 0; round < 100; ++round) {
    std::string hostile =
        "\033]0;title\a\033[6n\033P$q\033\\\xc2\x9b"
        "6n\033c";
    // About one piece in eight is the start of a sequence, the others are single bytes of any
    // value.
    for (int i = 0; i < 300; ++i)
      hostile += random() % 8 == 0 ? "\033["s : std::string(1, static_cast<char>(random()));
    window.write(hostile);
    screen_paint(0, 0, hostile, attribute_plain);
    // The bell is the one control allowed through to the terminal; the transcript may hold line
    // ends and tabs.
    ASSERT_FALSE(has_control(without_own_sequences(painter.update()), "\a"));
    ASSERT_FALSE(has_control(transcript.take(), "\n\t"));
  }
}

// Text written over an erased part starts a new line with what was left: > abc loses its c, and >
// abd follows on a line of its own. When nothing is written after the erasure, as with Sure?, no
// second line appears.
TEST(Transcript, IsPlainLinesThatStartOverWhenTheyAreErased) {
  const std::pair<const char*, const char*> cases[] = {
      {"\033[31mred\033[0m\ta\r\n\r\nb\n", "red\ta\n\nb\n"},
      {"--More--\r        \r  next\r\n", "--More--\n  next\n"},
      {"> abc\b \bd\r\n", "> abc\n> abd\n"},
      {"Sure? \b\b\b\b\b\b      \b\b\b\b\b\b\r\n", "Sure? \n"},
  };
  for (const auto& [written, expected] : cases) {
    Transcript transcript;
    screen_transcribe(&transcript);
    // A window of this kind must leave no trace in the transcript.
    Window(0, 5, attribute_plain, Window::Kind::screen_only).write("unseen");
    Window(0, 5, attribute_plain).write(written);
    EXPECT_EQ(transcript.take(), expected);
  }
}

}  // namespace
}  // namespace pc
