#include "mirt/kernel/command/line_reader.h"

#include "tests/unit/mirt/kernel/socket/socket_test.h"

namespace mirt {
namespace {

using LineReaderTest = SocketTest;

TEST_F(LineReaderTest, EveryLineOfAPacketComesInTurn) {
  Socket pipe = local();
  LineReader reader;
  send(pipe, "first\nsecond\r\nthird\r");
  EXPECT_EQ(reader.next(pipe), "first");
  EXPECT_EQ(reader.next(pipe), "second");
  EXPECT_EQ(reader.next(pipe), "third");
  // The LF of a CR LF that was split between two packets ends no line of its own.
  send(pipe, "\nfour");
  send(pipe, "th\n\n");
  EXPECT_EQ(reader.next(pipe), "fourth");
  EXPECT_EQ(reader.next(pipe), "");

  const Alarm cut_short(1000);
  EXPECT_EQ(reader.next(pipe), std::nullopt);
}

}  // namespace
}  // namespace mirt
