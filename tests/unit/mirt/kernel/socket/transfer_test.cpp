/*
 * Checks the copying of files to and from sockets, in binary and in text, with its progress
 * output, its time limits and its failures. The sockets are local ones that hand back what was put
 * into them, so one socket serves as both ends. Calls that may wait for data or room run in a
 * spawned process while the test moves the clock with pass_ms. On a datagram socket an empty
 * datagram plays the end of the stream.
 */
#include "mirt/kernel/socket/transfer.h"

#include "tests/unit/mirt/kernel/socket/socket_test.h"

namespace mirt {
namespace {

class FileTransfer : public SocketTest {
 protected:
  // Each receive takes one chain, so the sizes show how the sender cut the file. Testing the queue
  // first keeps receive from waiting on an empty socket.
  static std::vector<std::string> chains(int s) {
    std::vector<std::string> all;
    while (sock_queue_length(s, 0) > 0) all.push_back(receive(s));
    return all;
  }
};

TEST_F(FileTransfer, BinaryGoesInBlocksOf2048WithProgressMarks) {
  write_file("data.bin", std::string(2500, '\xee'));
  pc::File file = pc::open("/data.bin", "rb");
  const Socket s = local(sock_kind::datagram);
  // 2500 bytes go as 2048 and 452, and each of the two blocks prints one mark.
  EXPECT_EQ(send_file_over_socket(file, s, true, 3), 2500);
  const auto sent = chains(s);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].size(), 2048u);
  EXPECT_EQ(sent[1].size(), 452u);
  EXPECT_EQ(take_output(), "##\n");

  write_file("empty", "");
  for (const bool binary : {true, false}) {
    pc::File empty = pc::open("/empty", "r");
    EXPECT_EQ(send_file_over_socket(empty, s, binary, 0), 0);
  }
  EXPECT_EQ(sock_queue_length(s, 0), 0);
}

TEST_F(FileTransfer, TextGoesWithTheSocketsEndOfLineAndItsFlushCharacterBack) {
  write_file("text.txt", "one\ntwo\n");
  pc::File file = pc::open("/text.txt", "r");
  const Socket s = local();
  sock_set_eol(s, "\r\n");
  // The result counts the 8 characters of the file, not the 10 bytes that go out with the longer
  // line ends.
  EXPECT_EQ(send_file_over_socket(file, s, false, 4), 8);
  EXPECT_EQ(receive(s), "one\r\ntwo\r\n");
  // Setting the flush character returns the one before it, which shows that the transfer left it
  // as it was.
  EXPECT_EQ(sock_set_flush_char(s, '\n'), '\n');
  EXPECT_EQ(take_output(), "\n");
}

TEST_F(FileTransfer, ReceivingCountsWhatCameAndEndsAtTheEndOfTheStream) {
  const Socket s = local(sock_kind::datagram);
  sock_set_eol(s, "\r\n");
  // A line is split between two datagrams, so the conversion must work across their border.
  for (const char* piece : {"line one\r\nline", " two\r\n", ""}) send(s, piece);
  pc::File text = pc::open("/got.txt", "w");
  // 20 bytes arrive, but each line end counts as one character: 9 + 9 = 18. The text file then
  // stores two bytes for it again.
  EXPECT_EQ(receive_file_from_socket(&text, s, false, 0), 18);
  text.close();
  EXPECT_EQ(read_file("got.txt"), "line one\r\nline two\r\n");

  const std::string block(1500, 'b');
  for (const std::string& piece : {block, block, std::string()}) send(s, piece);
  pc::File binary = pc::open("/got.bin", "wb");
  EXPECT_EQ(receive_file_from_socket(&binary, s, true, 4), 3000);
  binary.close();
  EXPECT_EQ(read_file("got.bin"), block + block);
  EXPECT_EQ(take_output(), "Bytes recv: 1500\nBytes recv: 3000\nBytes recv: 3000\n\n");
}

TEST_F(FileTransfer, AReceiveCutShortOrNotStoredFails) {
  const Socket s = local();
  send(s, "half a fi");
  long result = 0;
  spawn([&] {
    const Alarm limit(1000);
    // Without a file the data goes to the console, where the part that came before the alarm is
    // found.
    result = receive_file_from_socket(nullptr, s, false, 0);
  });
  EXPECT_EQ(take_output(), "half a fi");
  pass_ms(1100);
  EXPECT_EQ(result, -1);

  const Socket datagrams = local(sock_kind::datagram);
  send(datagrams, std::string(100, 'x'));
  send(datagrams, "");
  pc::fail_writes_after(10);
  pc::File file = pc::open("/full.bin", "wb");
  EXPECT_EQ(receive_file_from_socket(&file, datagrams, true, 0), -1);
  // The failure setting is global, so it is lifted before another test writes.
  pc::fail_writes_after(std::nullopt);
}

TEST_F(FileTransfer, AnIdleLimitTimesEachWaitForThePeerAndNotTheWhole) {
  for (const bool binary : {true, false}) {
    const Socket s = local(sock_kind::datagram);
    long result = 0;
    bool done = false;
    bool alarm_left = true;
    spawn([&] {
      result = receive_file_from_socket(nullptr, s, binary, 0, 1000);
      // Read inside the process, since current_process is whichever process is running.
      alarm_left = timer_running(current_process->alarm);
      done = true;
    });
    // The three waits of 800 ms add up to 2400, far over the limit of 1000, yet none of them alone
    // exceeds it.
    for (int i = 0; i < 3; ++i) {
      pass_ms(800);
      send(s, "piece");
    }
    send(s, "");
    settle();
    EXPECT_TRUE(done) << binary;
    EXPECT_EQ(result, 15) << binary;
    EXPECT_FALSE(alarm_left) << binary;

    done = false;
    spawn([&] {
      result = receive_file_from_socket(nullptr, s, binary, 0, 1000);
      done = true;
    });
    pass_ms(800);
    send(s, "piece");
    // The piece at 800 ms starts the limit anew, so it ends at 1800: at 1700 the call still waits,
    // at 1900 it has failed.
    pass_ms(900);
    EXPECT_FALSE(done) << binary;
    pass_ms(200);
    EXPECT_TRUE(done) << binary;
    EXPECT_EQ(result, -1) << binary;
  }
  take_output();

  // Nobody reads the pipe, so the sender waits for room until its limit runs out.
  write_file("big.txt", std::string(10000, 'x'));
  for (const bool binary : {true, false}) {
    const Socket s = local();
    pc::File file = pc::open("/big.txt", "r");
    long result = 0;
    spawn([&] { result = send_file_over_socket(file, s, binary, 0, 1000); });
    pass_ms(1100);
    EXPECT_EQ(result, -1) << binary;
  }
}

TEST_F(FileTransfer, ABinaryFileHasAHighByteInItsFirst512) {
  // Index 511 is the last byte looked at and 512 the first one ignored.
  for (const auto& [position, binary] : {std::pair{100, 1}, {511, 1}, {512, 0}, {600, 0}}) {
    std::string content(1000, 't');
    content[static_cast<size_t>(position)] = '\x80';
    write_file("f", content);
    pc::File file = pc::open("/f", "rb");
    EXPECT_EQ(file_is_binary(file), binary) << position;
    // The check must leave the file at its start. In the 512 case a position left after the bytes
    // examined would give the high byte here.
    EXPECT_EQ(file.get(), 't');
  }
}

}  // namespace
}  // namespace mirt
