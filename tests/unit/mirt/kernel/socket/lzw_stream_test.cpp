/*
 * Checks compression through the character calls of a socket: text is written to a local pipe,
 * compressed on the way in and expanded when lines are read from the same number. Helper processes
 * do the writing wherever the pipe may fill, since a blocked writer would otherwise stop the test.
 */
#include "mirt/kernel/command/top_level.h"
#include "mirt/kernel/socket/lzw.h"
#include "tests/unit/mirt/kernel/socket/socket_test.h"

namespace mirt {
namespace {

using testing::HasSubstr;

class Compression : public SocketTest {
 protected:
  /// Letters that compress poorly.
  static std::string scrambled(size_t length, uint32_t seed) {
    // The sequence depends on the seed alone, so each run gets the same text; the unsigned
    // arithmetic may wrap.
    std::string text;
    for (size_t i = 0; i < length; ++i) {
      seed = seed * 1103515245 + 12345;
      text += static_cast<char>('a' + (seed >> 16) % 26);
    }
    return text;
  }

  /// A local pipe is its own peer, so what its compressor writes its decompressor reads.
  static std::string read_lines(int s) {
    std::string all;
    for (std::string line; sock_read_line(s, &line, 10000) > 0;) all += line;
    return all;
  }
};

TEST_F(Compression, TextComesBackWholeInBothModes) {
  for (const int mode : {lzw_mode::compact, lzw_mode::fast}) {
    const Socket s = local();
    sock_set_eol(s, "\r\n");
    sock_set_mode(s, sock_mode::ascii);
    lzw_init(s, 12, mode);
    std::string text;
    for (int line = 0; line < 40; ++line)
      text += "the same words again and again, line " + std::to_string(line) + "\n";
    spawn([&] {
      sock_put_string(s, text);
      sock_shutdown(s, 1);
    });
    settle();
    const int on_the_wire = sock_queue_length(s, 0);
    EXPECT_LT(on_the_wire, static_cast<int>(text.size()) / 2);
    command_parse(main_commands, "socket " + std::to_string(s.number()),
                  static_cast<session_entry*>(nullptr));
    // Compression comes after end-of-line translation: each of the 40 newlines is counted as two
    // characters, hence the 40 extra.
    EXPECT_THAT(take_output(), HasSubstr("Bytes compressed " + std::to_string(text.size() + 40) + "\n"));
    EXPECT_EQ(read_lines(s), text);
  }
}

TEST_F(Compression, AWriteToACompressedSocketPassesWholeBeforeAnother) {
  const Socket s = local();
  lzw_init(s, 16, lzw_mode::fast);
  // Even compressed, this exceeds what the pipe holds, so the first writer is waiting in mid-text
  // when the second one starts.
  const std::string first = scrambled(6000, 1) + "\n";
  const std::string second = "second writer\n";
  spawn([&] { sock_put_string(s, first); });
  spawn([&] { sock_put_string(s, second); });
  std::string all;
  // The pipe is never shut down, so the loop stops at the expected size rather than wait for more.
  for (std::string line; all.size() < first.size() + second.size() && sock_read_line(s, &line, 10000) > 0;)
    all += line;
  EXPECT_EQ(all, first + second);
}

TEST_F(Compression, ASecondFlushWithNothingWrittenSendsNothing) {
  const Socket s = local();
  lzw_init(s, 9, lzw_mode::compact);
  sock_put_string(s, "abc");
  EXPECT_GT(sock_flush(s), 0);
  const int queued = sock_queue_length(s, 0);
  // Nothing is pending, so not even a flush code may be added to the queue.
  EXPECT_EQ(sock_flush(s), 0);
  EXPECT_EQ(sock_queue_length(s, 0), queued);
  sock_put_string(s, "de\n");
  sock_flush(s);
  std::string line;
  EXPECT_GT(sock_read_line(s, &line, 100), 0);
  EXPECT_EQ(line, "abcde\n");
}

}  // namespace
}  // namespace mirt
