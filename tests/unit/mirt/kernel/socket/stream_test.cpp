/*
 * Tests the character and line calls layered over a socket's packets: translation of line ends,
 * buffering of output until something flushes it, and input kept over between reads. Most tests
 * use one pipe for both directions, writing first, then shutting down with 1 so that reading ends
 * instead of waiting.
 */
#include <vector>

#include "tests/unit/mirt/kernel/socket/socket_test.h"

namespace mirt {
namespace {

class CharacterIo : public SocketTest {
 protected:
  static Socket text_socket(const char* eol, int mode = sock_mode::ascii) {
    Socket s = local();
    sock_set_eol(s, eol);
    sock_set_mode(s, mode);
    return s;
  }

  /// Every character that `sock_get_char` gives until the end.
  static std::string read_all(int s) {
    std::string text;
    // Ends only at -1, so the caller has to shut the socket down first or the read waits.
    for (int c; (c = sock_get_char(s)) != -1;) text += static_cast<char>(c);
    return text;
  }
};

TEST_F(CharacterIo, EndsOfLineAreTranslatedInAsciiModeOnly) {
  struct Case {
    const char* eol;
    int mode;
    std::string written;
    std::string sent;
    std::string read;  ///< what `sent` reads back as
  };
  const std::vector<Case> cases = {
      {"\r\n", sock_mode::ascii, "a\nb", "a\r\nb", "a\nb"},
      {"\r", sock_mode::ascii, "a\nb\n", "a\rb\r", "a\nb\n"},
      {"\r\n", sock_mode::binary, "a\nb", "a\nb", "a\nb"},
      // Without a sequence a newline writes nothing; input looks at two characters of a longer one.
      {"", sock_mode::ascii, "a\n", "a", "a"},
      {"abc", sock_mode::ascii, "\n", "abc", "\nc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.sent));
    const Socket s = text_socket(c.eol, c.mode);
    sock_put_string(s, c.written);
    sock_flush(s);
    EXPECT_EQ(receive(s), c.sent);
    // The raw packet calls translate nothing, so sending the same bytes back tests input apart
    // from output. For "abc", the 'a' reads as a newline, the 'b' after it is dropped and the 'c'
    // remains.
    send(s, c.sent);
    sock_shutdown(s, 1);
    EXPECT_EQ(read_all(s), c.read);
  }
}

TEST_F(CharacterIo, TheByteAfterTheFirstEndOfLineCharacterIsDroppedWhateverItIs) {
  const Socket s = text_socket("\r\n");
  send(s, "x\r\ny\rZw\nv\r");
  sock_shutdown(s, 1);
  // The "\r\n" gives one newline, "\rZ" gives one and loses the Z, the bare "\n" passes unchanged,
  // and the last "\r" counts although nothing follows it.
  EXPECT_EQ(read_all(s), "x\ny\nw\nv\n");
}

TEST_F(CharacterIo, TheFlushCharacterAndAFullBufferSendTheText) {
  const Socket s = text_socket("\r\n");
  sock_put_string(s, "a");
  EXPECT_EQ(sock_queue_length(s, 1), 1);
  EXPECT_EQ(sock_queue_length(s, 0), 0);
  // The newline sends what is pending, itself included, and 'b' starts the next buffer.
  sock_put_string(s, "\nb");
  EXPECT_EQ(receive(s), "a\r\n");

  sock_flush(s);
  receive(s);
  EXPECT_EQ(sock_set_flush_char(s, no_flush_char), '\n');
  sock_put_string(s, std::string(600, 'c'));
  // With no flush character only a full buffer is sent: 503 of the 600 characters go, and 97 wait
  // for the explicit flush.
  EXPECT_EQ(receive(s).size(), 503u);
  EXPECT_EQ(sock_flush(s), 97);
  EXPECT_EQ(receive(s).size(), 97u);
  EXPECT_EQ(sock_flush(s), 0);
}

TEST_F(CharacterIo, FormattedTextIsWrittenWholeHoweverLong) {
  const Socket s = local();
  sock_set_flush_char(s, no_flush_char);
  const std::string long_word(2000, 'w');
  EXPECT_EQ(sock_printf(s, "<%s> %d", long_word.c_str(), 42), 2005);
  sock_flush(s);
  sock_shutdown(s, 1);
  std::string all;
  for (std::string piece; (piece = receive(s)) != "<8>";) all += piece;
  EXPECT_EQ(all, "<" + long_word + "> 42");
}

TEST_F(CharacterIo, ReadLineStopsAtItsSizeAndKeepsAnUnfinishedLine) {
  const Socket s = local();
  send(s, "abcdefghijkl\nskip this\nlast");
  sock_shutdown(s, 1);
  std::string line;
  // The size leaves one place unused, so 10 gives at most 9 characters; the rest of the line stays
  // for the next call.
  EXPECT_EQ(sock_read_line(s, &line, 10), 9);
  EXPECT_EQ(line, "abcdefghi");
  EXPECT_EQ(sock_read_line(s, &line, 10), 4);
  EXPECT_EQ(line, "jkl\n");
  // Without a string the line is read and thrown away, but still counted.
  EXPECT_EQ(sock_read_line(s, nullptr, 100), 10);
  // A size of 1 has room for no character, so nothing is consumed and "last" is still there.
  EXPECT_EQ(sock_read_line(s, &line, 1), 0);
  // The end came before a newline, so the call fails, yet the text read so far is handed over.
  EXPECT_EQ(sock_read_line(s, &line, 100), -1);
  EXPECT_EQ(line, "last");
}

TEST_F(CharacterIo, ACutLineDropsItsRestButNotTheNextLine) {
  const Socket s = local();
  send(s, "abcdefghijklmnopqrstuvwxyz\nnext\ncut at the end");
  sock_shutdown(s, 1);
  EXPECT_EQ(sock_read_line_cut(s, 10), "abcdefghi");
  EXPECT_EQ(sock_read_line_cut(s, 10), "next\n");
  // The end of input while the rest is being dropped does not spoil the line; only the next call
  // finds nothing.
  EXPECT_EQ(sock_read_line_cut(s, 10), "cut at th");
  EXPECT_EQ(sock_read_line_cut(s, 10), std::nullopt);
}

TEST_F(CharacterIo, BufferCallsTakeWhatCharacterInputLeftOver) {
  const Socket s = local();
  send(s, "xhello");
  EXPECT_EQ(sock_get_char(s), 'x');
  EXPECT_EQ(sock_queue_length(s, 0), 5);
  send(s, " world");
  // The remainder of the first packet comes out alone, ahead of the later one and not joined to
  // it.
  EXPECT_EQ(receive(s), "hello");
  std::array<uint8_t, 3> small{};
  EXPECT_EQ(sock_recv(s, small), 3);
  EXPECT_EQ(text_of(small), " wo");
  EXPECT_EQ(sock_recv(s, {}), 0);
}

TEST_F(CharacterIo, AReaderAndAWriterOnOneSocketAreBothWoken) {
  const Socket pipe = local();
  std::string got;
  spawn([&] {
    std::string line;
    while (sock_read_line(pipe, &line, 100) > 0) got += line;
  });
  spawn([&] {
    // Two lines of 1502 bytes exceed the pipe's limit, so the writer has to wait for the reader,
    // which in turn waits for more text on the same socket.
    for (int i = 0; i < 3; ++i) sock_printf(pipe, "%d%s\n", i, std::string(1500, '.').c_str());
    sock_shutdown(pipe, 1);
  });
  settle();
  EXPECT_EQ(got.size(), 3 * 1502u);
}

TEST_F(CharacterIo, WaitForEnterShowsThePromptAndErasesIt) {
  // Input from before the prompt must not answer it: only the newline sent later does.
  send(current_process->input, "typed ahead");
  int c = 0;
  spawn([&] { c = wait_for_enter("More?", true); });
  EXPECT_EQ(take_output(), "More?");
  send(current_process->input, "\n");
  settle();
  EXPECT_EQ(c, '\n');
  std::string erase;
  // Each of the prompt's five characters is erased by stepping back, writing a blank and stepping
  // back again.
  for (int i = 0; i < 5; ++i) erase += "\b \b";
  EXPECT_EQ(take_output(), erase);
}

}  // namespace
}  // namespace mirt
