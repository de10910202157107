/*
 * Tests local sockets, which hand what is written to them back to whoever reads the same socket,
 * so one socket shows both ends. Output may sit in a buffer until the flush character, a send() or
 * a flush, and passes through a queue whose limit makes senders wait. Where a test needs a call
 * that blocks, it spawns a process and then settles. The helpers that read show an error as its
 * number in angle brackets.
 */
#include "zorv/kernel/socket/local.h"

#include "tests/unit/zorv/kernel/socket/socket_test.h"
#include "zorv/kernel/files/log.h"
#include "zorv/kernel/socket/lzw.h"
#include "zorv/kernel/socket/record.h"
#include "zorv/kernel/socket/transfer.h"

namespace zorv {
namespace {

using testing::ContainsRegex;
using testing::HasSubstr;

class LocalSocket : public SocketTest {
 protected:
  // In ascii mode a newline is written as the given end of line, and that end of line is read as a
  // newline.
  static Socket text_socket(std::string_view eol) {
    Socket s = local_stream();
    sock_set_eol(s, eol);
    sock_set_mode(s, SocketMode::ascii);
    return s;
  }
};

TEST_F(LocalSocket, ANumberIsFreedByTheLastReferenceAndReusedOnlyFromTheTop) {
  const Socket first = local_stream();
  Socket second = local_stream();
  Socket third = local_stream();
  sock_close(second);
  // Gives first + 3, not the gap at first + 1, while third holds the top. The temporary is closed
  // again at the end of the statement.
  EXPECT_EQ(local_stream().number(), first + 3);

  Socket copy = third;
  std::string seen;
  // Takes the bare number, so the reader holds no reference that would keep the socket open.
  spawn([&, s = third.number()] { seen = receive(s); });
  sock_close(third);
  settle();
  EXPECT_EQ(seen, "");
  sock_close(copy);
  settle();
  EXPECT_EQ(seen, "<202>");
  EXPECT_EQ(local_stream().number(), first + 1);
}

TEST_F(LocalSocket, ItsQueueIsWaitedForWhenMemoryIsShort) {
  int go = 0;
  std::optional<std::string> echo;
  // Spawned before the memory is used up, because a process needs some itself. It waits for the
  // signal until everything is taken.
  spawn([&] {
    proc_wait_event(&go);
    const Socket made = local_stream();
    echo = send(made, "queued") != -1 ? receive(made) : "<" + std::to_string(errno) + ">";
  });
  // Room for the record, and none for its queue.
  HeapBytes hole(heap_malloc(sizeof(sock_record)));
  std::vector<HeapBytes> blocks;
  for (const size_t size : {1000, 8}) {
    while (void* block = heap_malloc(size)) blocks.emplace_back(block);
  }
  hole.reset();
  proc_signal_event(&go);
  settle();
  EXPECT_FALSE(echo);
  blocks.clear();
  settle();
  EXPECT_EQ(echo, "queued");
}

TEST_F(LocalSocket, NumbersWrapToTheLowestFreeOne) {
  const Socket low = local_stream();
  Socket highest = local_stream();
  while (highest < 32767) highest = local_stream();
  EXPECT_EQ(local_stream().number(), low + 1);
}

TEST_F(LocalSocket, ShutdownAndAKilledOwnerLeaveTheNumberTaken) {
  const Socket s = local_stream();
  send(s, "last words");
  EXPECT_EQ(sock_shutdown(s, Shutdown::abort), 0);
  // What was queued before the shutdown can still be read, and the error comes after it.
  EXPECT_EQ(receive(s), "last words");
  EXPECT_EQ(receive(s), "<208>");
  EXPECT_SOCK_ERROR(send(s, "more"), 208);

  Socket orphan;
  const auto owner = spawn([&] {
    orphan = local_stream();
    receive(orphan);
  });
  proc_kill(owner);
  EXPECT_EQ(receive(orphan), "<208>");
  // The socket was closed with its owner, but orphan still refers to it, so the number s + 1 is
  // not given out.
  EXPECT_EQ(local_stream().number(), s + 2);
  EXPECT_THAT(run("socket"),
              HasSubstr(std::to_string(orphan) + " Loc St  0000 " + std::string(22, ' ') + "0000 "));
}

TEST_F(LocalSocket, CallsThatMakeNoSenseFail) {
  const Socket s = local_stream();
  EXPECT_SOCK_ERROR(sock_create(Family::ax25, SocketKind::raw), 204);
  EXPECT_SOCK_ERROR(sock_bind(s, {}), 203);
  EXPECT_SOCK_ERROR(sock_accept(s), 203);
  EXPECT_SOCK_ERROR(sock_put_char(s + 1, 'x'), 202);
  EXPECT_SOCK_ERROR(sock_write(s, bytes_of("x")), 208);
  EXPECT_STREQ(sock_close_reason_text(-1), "Bad socket");
}

TEST_F(LocalSocket, ASenderWaitsAfterQueueingPastTheLimit) {
  const Socket s = local_stream();
  EXPECT_EQ(send(s, std::string(2000, 'a')), 2000);
  int sent_bytes = 0;
  // The text is queued first, and the sender waits afterwards because the 2100 bytes exceed the
  // limit that 2000 did not. So receive() gets the b's before sent_bytes is set.
  spawn([&] { sent_bytes = send(s, std::string(100, 'b')); });
  EXPECT_EQ(sent_bytes, 0);
  local_sock_gc();
  EXPECT_EQ(receive(s), std::string(2000, 'a') + std::string(100, 'b'));
  settle();
  EXPECT_EQ(sent_bytes, 100);

  const Socket datagrams = sock_create(Family::local, SocketKind::datagram);
  sock_set_noblock(datagrams, true);
  for (const char* text : {"1", "2", "3", "4"}) EXPECT_EQ(send(datagrams, text), 1);
  // The fifth datagram is queued as well, as the length shows. The error stands for the wait that
  // a non-blocking socket does not do.
  EXPECT_SOCK_ERROR(send(datagrams, "5"), 212);
  EXPECT_EQ(sock_queue_length(datagrams, Queue::input), 5);
  EXPECT_EQ(receive(datagrams), "1");
}

TEST_F(LocalSocket, ADaemonsTextIsDroppedWhileTheSocketIsOverItsLimit) {
  const Socket s = local_stream();
  const std::string filler(2048, '.');
  const auto daemon = spawn([&] {
    // An essential process is not made to wait for a slow reader. Its text is dropped instead
    // while the queue is over the limit, and it has already ended when the test looks.
    current_process->essential = true;
    sock_put_string(s, filler + "kept ");
    sock_printf(s, "dropped\n");
    sock_put_char(s, '!');
    sock_flush(s);
    // From here to the end of the body the text is queued in spite of the limit.
    const NoWait no_wait;
    sock_put_string(s, "urgent\n");
  });
  EXPECT_FALSE(daemon);
  EXPECT_TRUE(sock_is_over_limit(s));
  EXPECT_EQ(receive(s), filler + "kept urgent\n");
}

TEST_F(LocalSocket, TextIsTranslatedAndLeavesAtTheFlushCharacter) {
  const Socket s = text_socket("\r\n");
  for (const char c : {'a', '\n', 'b'}) sock_put_char(s, c);
  EXPECT_EQ(receive(s), "a\r\n");
  // Sending directly first pushes out the b that was still in the buffer, which keeps the order.
  send(s, "c");
  EXPECT_EQ(receive(s), "bc");

  // An end of line at every place around the end of the buffer, in one long format.
  for (size_t length = 505; length < 516; ++length) {
    const std::string line(length, 'x');
    // The result counts characters before translation: for length 505 it is 1013, while 1016 bytes
    // arrive, because each of the three newlines becomes two.
    EXPECT_EQ(sock_printf(s, "%s\n\n%s\n", line.c_str(), line.c_str()), static_cast<int>(2 * length + 3));
    EXPECT_EQ(receive(s), line + "\r\n\r\n" + line + "\r\n");
  }

  sock_set_eol(s, "");
  sock_put_string(s, "a\nb\n");
  EXPECT_EQ(receive(s), "ab");
}

TEST_F(LocalSocket, LinesAreReadUpToTheLimit) {
  const Socket s = text_socket("\r\n");
  // The first \r ends a line and uses up the character after it, here the y. A limit of 4 then
  // takes "abcd" and leaves "ef" for the next read. Text without a line end is still delivered
  // before the error.
  send(s, "x\ryabcdef\r\nunfinished");
  sock_shutdown(s, Shutdown::sending);
  std::string line;
  EXPECT_EQ(read_line(s), "x\n");
  EXPECT_EQ(sock_read_line(s, line, 4), 4);
  EXPECT_EQ(read_line(s), "ef\n");
  EXPECT_EQ(read_line(s), "unfinished<208>");
}

TEST_F(LocalSocket, WaitForEnterIgnoresWhatWasTypedAheadAndErasesItsPrompt) {
  send(current_process->input, "ahead");
  int key = 0;
  spawn([&] { key = wait_for_enter("Go?", true); });
  send(current_process->input, "k");
  settle();
  EXPECT_EQ(key, 'k');
  EXPECT_EQ(take_output(), "Go?\b\b\b   \b\b\b");
}

TEST_F(LocalSocket, AWatcherSeesBothDirectionsOnceAndIsToldOfTheEnd) {
  Socket s = text_socket("\r");
  int woken_by = 0;
  const auto watcher = spawn([&] { woken_by = proc_wait_event(&woken_by); });
  sock_set_watcher(s, watcher);
  // The watcher's output is watched by the watcher too, so a copy written there must not be copied
  // once more.
  sock_set_watcher(watcher->output, watcher);
  sock_put_string(s, "out\n");
  receive(s);
  send(s, "in\r");
  read_line(s);
  sock_set_watcher(watcher->output, nullptr);
  EXPECT_EQ(take_output(), "out\nin\n");
  sock_close(s);
  settle();
  EXPECT_EQ(woken_by, 208);
}

TEST_F(LocalSocket, CopiesDoNotPileUpForAWatcherWhoIsNotReading) {
  const Socket watched = local_stream();
  const auto watcher = spawn([&] { proc_wait_event(&watched); });
  watcher->output = local_stream();
  sock_set_watcher(watched, watcher);
  const NoWait as_the_trace_writes;
  for (int i = 0; i < 1000; ++i) sock_put_string(watched, "some text\n");
  // The watched socket was given 10,000 bytes. Copies are left out once the watcher's queue is
  // full, even for a writer that does not wait.
  EXPECT_LT(sock_queue_length(watcher->output, Queue::input), 2100);
}

TEST_F(LocalSocket, AFileSocketCanBeFollowedAndReportsAFullDisk) {
  EXPECT_FALSE(sock_open_file("/trace", "r"));
  Socket s = sock_open_file("/trace", "at+");
  sock_put_string(s, "one\n");
  // The newline flushes the buffer, so the file can be read while the socket is open. Text without
  // one, like "two" below, reaches it at the latest when the socket is closed.
  EXPECT_EQ(read_file("/trace"), "one\r\n");
  EXPECT_THAT(run("socket " + std::to_string(s)),
              ContainsRegex("^File .... binary  Refcnt: 1  Since: Fri .*File: /trace\n"));
  sock_put_string(s, "two");
  sock_close(s);
  EXPECT_EQ(read_file("/trace"), "one\r\ntwo");

  s = sock_open_file("/trace", "w");
  pc::fail_writes_after(0);
  EXPECT_SOCK_ERROR(sock_put_string(s, "lost\n"), 202);
}

TEST_F(LocalSocket, ATextIsSentPageByPage) {
  write_file("/text", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n");
  const Socket s = text_socket("\r");
  pc::File file = pc::open("/text", "r");
  // After a page of two lines, Enter asks for one more line, a blank for another page, and q
  // stops. A fourth question would make at() throw.
  std::string answers = "\n q";
  const auto prompt = [&] {
    sock_put_char(s, '?');
    const char answer = answers.at(0);
    answers.erase(0, 1);
    return int{answer};
  };
  EXPECT_EQ(send_file_over_socket(file, s, false, Progress::none, {2, prompt}), 10);
  EXPECT_EQ(receive(s), "1\r2\r?3\r?4\r5\r?");
  EXPECT_EQ(sock_set_flush_char(s, '\n'), '\n');

  // The text fits into the buffer, so only the last flush can notice.
  file.seek(0);
  sock_shutdown(s, Shutdown::abort);
  EXPECT_EQ(send_file_over_socket(file, s, false), -1);
}

TEST_F(LocalSocket, FilesAreMeasuredAsTheyAreOnTheDisk) {
  write_file("/text", "a\r\nb\r\n");
  pc::File file = pc::open("/text", "r");
  EXPECT_EQ(file_length(file), 6);
  // Sums the bytes on the disk, 97 + 13 + 10 = 120, and leaves the file just behind them, where b
  // follows.
  EXPECT_EQ(file_checksum(file, 3), 'a' + 13u + 10u);
  EXPECT_EQ(file.get(), 'b');
  // Starts again from the beginning, wherever the file stood, and stops at its end when fewer
  // bytes are left than asked for.
  EXPECT_EQ(file_checksum(file, 99), 'a' + 'b' + 46u);
  EXPECT_FALSE(file_is_binary(file));

  // One byte above 127 is enough to make a file binary, even as the last of 512.
  write_file("/binary", std::string(511, 'a') + "\x80");
  file = pc::open("/binary", "rb");
  EXPECT_TRUE(file_is_binary(file));
  EXPECT_EQ(file.tell(), 0);
}

TEST_F(LocalSocket, CompressionSettlesOnThePeersWidthAndLogsABadCode) {
  logging = true;
  const Socket s = local_stream();
  lzw_init(s, 16, LzwMode::fast);
  send(s, "\x03\x0c\xff\x83\x04");
  EXPECT_EQ(sock_get_char(s), 'A');
  EXPECT_THAT(read_file(todays_log_path()), HasSubstr("LZW protocol error, process "));
  sock_put_char(s, 'A');
  // Bypasses the compression, so the bytes arrive as they are and are missing from the counts
  // below. The compressed A still goes out before them.
  send(s, "raw");
  EXPECT_EQ(receive(s), "\x03\x0c\x41\x02raw");
  EXPECT_THAT(run("socket " + std::to_string(s)), HasSubstr("Compressed 1 bytes.\nDecompressed 1 bytes.\n"));
}

TEST_F(LocalSocket, TheLzwCommand) {
  EXPECT_EQ(run("lzw mode"), "LZW mode: compact\n");
  run("lzw m Fast");
  EXPECT_EQ(run("lzw m"), "LZW mode: fast\n");
  run("lzw bits 12");
  // Out of range, so the 12 stays.
  run("lzw bits 17");
  EXPECT_EQ(run("lzw bits"), "LZW bits: 12\n");
  EXPECT_EQ(run("lzw x"), "Usage: lzw <mode|bits|trace> <value>\n");
  EXPECT_EQ(result, -1);
}

}  // namespace
}  // namespace zorv
