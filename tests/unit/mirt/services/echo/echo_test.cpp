/*
 * Runs the echo and discard servers over the loopback interface and checks the bytes they return,
 * the lines they log and the way their listeners start and stop. Each listener runs in a process
 * of its own, held by a weak pointer that turns empty when the process ends; this is how the tests
 * see that a listener is gone or never stayed. connect_to() and read_bytes() are the client's
 * side.
 */
#include "mirt/services/echo/echo.h"

#include "mirt/kernel/files/log.h"
#include "mirt/kernel/iface/dispatch.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/net/ip/route.h"
#include "tests/unit/mirt/kernel/socket/socket_test.h"

namespace mirt {
namespace {

class EchoTest : public SocketTest {
 protected:
  EchoTest() {
    proc_create("network", 4096, network_process);
    insert_route(0x7f000000, 8, 0, &loopback_iface(), 1, 0, route_private::no);
    // The log goes to a file on the test's drive, where the first test looks for the open and
    // close lines.
    const std::vector<std::string> words{"log", "/net.log"};
    log_command(words);
  }

  static Socket connect_to(uint16_t port) {
    Socket s = Socket::adopt(sock_create(sock_family::internet, sock_kind::stream));
    const socket_address to{.port = port, .address = 0x7f000001};
    // A refused connection gives an empty socket, so a test can also use this to show that nobody
    // listens on a port.
    return sock_connect(s, &to, 16) == 0 ? s : Socket{};
  }

  /// What arrives on the connection until the other end has sent that much, or falls silent.
  static std::string read_bytes(int s, size_t count) {
    std::string got;
    // The limit covers the whole read, not each packet; when it runs out, the bytes so far are
    // returned.
    const Alarm limit(60'000);
    while (got.size() < count) {
      Packet chain;
      if (sock_recv_buffer(s, &chain) <= 0) break;
      got += buf_to_text(chain);
    }
    return got;
  }
};

TEST_F(EchoTest, EchoReturnsEveryByteAndDiscardNone) {
  const Weak<process_record> echo = spawn([] { echo_start(std::vector<std::string>{"echo", "7007"}); });
  const Weak<process_record> discard = spawn([] {
    discard_start(std::vector<std::string>{"discard", "9009"});
  });
  EXPECT_EQ(echo->name, "Echo listener");
  EXPECT_EQ(discard->name, "Discard listener");

  std::string text;
  // Every seventh number is followed by a line end, and a zero byte and 0xff come last, so a
  // server that translates line ends or treats the data as a C string would return something else.
  for (int i = 0; text.size() < 20'000; ++i) text += std::to_string(i) + (i % 7 ? " " : "\r\n");
  text.push_back('\0');
  text.push_back('\xff');

  const Socket e = connect_to(7007);
  ASSERT_TRUE(e);
  // A reader of its own, or the echo would wait for room that nobody makes.
  const int number = e;
  // The writer holds the text by reference. That works because the read below waits for as many
  // bytes as the text has, so the text outlives the writing.
  spawn([number, &text] { sock_write(number, bytes_of(text)); });
  EXPECT_EQ(read_bytes(e, text.size()), text);

  const Socket d = connect_to(9009);
  ASSERT_TRUE(d);
  EXPECT_EQ(sock_write(d, bytes_of(text)), static_cast<int>(text.size()));
  // Only the sending side is closed: the server sees the end of the data and closes in turn, which
  // the empty read confirms.
  sock_shutdown(d, 1);
  EXPECT_EQ(read_bytes(d, 1), "");
  sock_shutdown(e, 1);
  EXPECT_EQ(read_bytes(e, 1), "");
  pass_ms(5000);

  const std::string log = read_file("/net.log");
  for (const char* line : {" - ECHO open", " - ECHO close", " - DISC open", " - DISC close"})
    EXPECT_THAT(log, testing::HasSubstr(line));
  // The listeners may still run, but the process that served the connection must have ended.
  for (const process_record* p : proc_list()) EXPECT_NE(p->name, "Echo server");
}

TEST_F(EchoTest, AServerStartsOnceAndAgainOnAnotherPortAfterStop) {
  const Weak<process_record> first = spawn([] { echo_start(std::vector<std::string>{"echo", "7007"}); });
  // The name of the service counts, not the port: a second start ends at once and leaves port 7008
  // closed.
  const Weak<process_record> second = spawn([] { echo_start(std::vector<std::string>{"echo", "7008"}); });
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  EXPECT_FALSE(connect_to(7008));

  EXPECT_EQ(echo_stop({}), 0);
  // The listener needs a turn to notice the stop and end; only then does the weak pointer become
  // empty.
  settle();
  EXPECT_FALSE(first);
  EXPECT_FALSE(connect_to(7007));

  const Weak<process_record> third = spawn([] { echo_start(std::vector<std::string>{"echo", "7008"}); });
  EXPECT_TRUE(third);
  const Socket s = connect_to(7008);
  ASSERT_TRUE(s);
  EXPECT_EQ(sock_write(s, bytes_of(std::string_view("again"))), 5);
  EXPECT_EQ(read_bytes(s, 5), "again");
  echo_stop({});
}

}  // namespace
}  // namespace mirt
