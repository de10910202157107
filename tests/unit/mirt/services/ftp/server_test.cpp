/*
 * Tests the FTP server at two levels. The first fixture runs ftp_serve directly on a pair of local
 * sockets, which suits the idle limit, as time is passed by hand. The second starts the real
 * listener on loopback and acts as client with a control connection and a listening data port, so
 * that an upload can be made to fail at the disk.
 */
#include "mirt/services/ftp/server.h"

#include "mirt/kernel/iface/dispatch.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/net/ip/route.h"
#include "platform/drive.h"
#include "tests/unit/mirt/kernel/socket/socket_test.h"

namespace mirt {
namespace {

class FtpServerTest : public KernelTest {
 protected:
  FtpServerTest() {
    write_file("ftpusers", "ann Secret /home/ann 7\n");
    write_file("home/ann/.keep", "");
    in = sock_create(sock_family::local, sock_kind::stream);
    out = sock_create(sock_family::local, sock_kind::stream);
    sock_set_eol(out, "\n");
  }
  ~FtpServerTest() override {
    // The limit is a global; zero means none.
    ftp_idle_seconds = 0;
    sock_close(in);
    sock_close(out);
  }

  void start() {
    // ftp_serve returns only when the connection is over, so it gets a process of its own, and
    // `done` shows the tests that it has returned.
    proc_create("ftpserv", 1536, [this] {
      ftp_serve(in, out);
      done = true;
    });
    settle();
  }

  /// Sends the lines and gives what the server said since the last call.
  std::string say(std::string_view lines) {
    sock_put_string(in, lines);
    sock_flush(in);
    settle();
    std::string replies;
    // The queue is checked first, because a receive on an empty but open socket would wait.
    while (sock_queue_length(out, 0) > 0) {
      Packet text;
      if (sock_recv_buffer(out, &text) <= 0) break;
      replies += buf_to_text(text);
    }
    return replies;
  }

  int in = -1;
  int out = -1;
  bool done = false;
};

TEST_F(FtpServerTest, AnIdleLimitCountsFromTheLastLine) {
  ftp_idle_seconds = 60;
  start();
  EXPECT_TRUE(say("USER ann\nPASS Secret\n")
                  .ends_with(" ready at Fri Dec  5 12:00:00 1997\n"
                             "331 Enter PASS command\n230 Logged in\n"));
  pass_ms(59'000);
  EXPECT_EQ(say("PWD\n"), "257 \"/home/ann\" is current directory\n");
  // A second wait of 59 seconds makes 118 since login, yet only 59 since PWD, so the session must
  // still be there. The 2 seconds after it bring the quiet time to 61, past the limit.
  pass_ms(59'000);
  EXPECT_FALSE(done);
  pass_ms(2'000);
  EXPECT_TRUE(done);
}

TEST_F(FtpServerTest, WithoutALimitAQuietConnectionStaysUntilItEnds) {
  start();
  say("USER ann\nPASS Secret\n");
  pass_ms(3'600'000);
  EXPECT_FALSE(done);
  // Ends the input, which is the only thing that may finish this session.
  sock_shutdown(in, 1);
  settle();
  EXPECT_TRUE(done);
}

/// The server on loopback, with a client of the test's own: its control connection, and its data
/// port announced with PORT.
class FtpLoopbackTest : public SocketTest {
 protected:
  static constexpr uint32_t loopback = 0x7f000001;

  FtpLoopbackTest() {
    proc_create("network", 4096, network_process);
    insert_route(0x7f000000, 8, 0, &loopback_iface(), 1, 0, route_private::no);
    write_file("ftpusers", "ann Secret /home/ann 7\n");
    write_file("home/ann/.keep", "");
    spawn([] { ftp_start(std::vector<std::string>{"ftp", "2121"}); });
    control = Socket::adopt(sock_create(sock_family::internet, sock_kind::stream));
    const socket_address server{.port = 2121, .address = loopback};
    EXPECT_EQ(sock_connect(control, &server, 16), 0);
    sock_set_mode(control, sock_mode::ascii);
    data_port = Socket::adopt(sock_create(sock_family::internet, sock_kind::stream));
    const socket_address here{.port = 3000};
    EXPECT_EQ(sock_bind(data_port, &here, 16), 0);
    EXPECT_EQ(sock_listen(data_port, 0), 0);
  }
  ~FtpLoopbackTest() override {
    // The write fault is global, so it is lifted before anything else writes a file.
    pc::fail_writes_after(std::nullopt);
    ftp_stop({});
  }

  /// The next reply line, without its line end.
  std::string reply() {
    const Alarm limit(60'000);
    std::string line;
    sock_flush(control);
    // A closed connection or a reply that never comes shows up as "<lost>" in the failed
    // comparison.
    if (sock_read_line(control, &line, 600) == -1) return "<lost>";
    return std::string(line.substr(0, line.find('\n')));
  }

  std::string say(std::string_view line) {
    sock_put_string(control, std::string(line) + "\n");
    return reply();
  }

  Socket control;
  Socket data_port;
};

TEST_F(FtpLoopbackTest, AnUploadThatDoesNotReachTheDiskIsAWriteError) {
  // The greeting must be read before the first command: say() takes one reply line per command, so
  // an unread line would shift all later answers by one.
  EXPECT_THAT(reply(), testing::StartsWith("220 "));
  EXPECT_EQ(say("USER ann"), "331 Enter PASS command");
  EXPECT_EQ(say("PASS Secret"), "230 Logged in");
  EXPECT_EQ(say("TYPE I"), "200 Type I OK");
  // The port is sent as two bytes: 11 * 256 + 184 = 3000, where `data_port` listens.
  EXPECT_EQ(say("PORT 127,0,0,1,11,184"), "200 Port command okay");
  EXPECT_EQ(say("STOR full.bin"), "150 Opening data connection for stor /home/ann/full.bin");
  const Socket data = Socket::adopt(sock_accept(data_port));
  ASSERT_TRUE(data);
  // Too little to leave the file buffer before the data end: only the last write can fail.
  pc::fail_writes_after(0);
  EXPECT_EQ(send(data, "a few bytes"), 11);
  // Ends the upload, which makes the server write out what it still holds and meet the fault.
  sock_shutdown(data, 1);
  EXPECT_THAT(reply(), testing::StartsWith("552 Write error: "));
}

}  // namespace
}  // namespace mirt
