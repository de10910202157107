#include "mirt/services/ftp/server.h"

#include "mirt/kernel/socket/socket.h"
#include "tests/unit/mirt/kernel_test.h"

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
    ftp_idle_seconds = 0;
    sock_close(in);
    sock_close(out);
  }

  void start() {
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
  EXPECT_EQ(say("PWD\n"), "257 /home/ann is current directory\n");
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
  sock_shutdown(in, 1);
  settle();
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace mirt
