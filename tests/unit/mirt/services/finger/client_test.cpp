/*
 * Runs the console's finger command against a small server on port 79 that the test plays itself.
 * The fixture supplies the network process and the loopback route; server and client then run as
 * two processes while the test advances the clock, and what the server was asked is compared along
 * with the screen.
 */
#include "mirt/kernel/iface/dispatch.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/net/ip/route.h"
#include "mirt/services/finger/finger.h"
#include "tests/unit/mirt/kernel/console/console_test.h"

namespace mirt {
namespace {

/// The console's finger against a server that the test plays on the node's own loopback.
class FingerClientTest : public ConsoleTest {
 protected:
  FingerClientTest() {
    proc_create("network", 4096, network_process);
    insert_route(0x7f000000, 8, 0, &loopback_iface(), 1, 0, route_private::no);
  }
};

TEST_F(FingerClientTest, FingerAsksEachHostForItsUserAndShowsTheAnswer) {
  const Socket server = Socket::adopt(sock_create(sock_family::internet, sock_kind::stream));
  const socket_address here{.port = 79};
  ASSERT_EQ(sock_bind(server, &here, 16), 0);
  ASSERT_EQ(sock_listen(server, 1), 0);
  std::vector<std::string> asked;
  // The server process holds the socket and the list by reference, so both are declared before it
  // starts.
  proc_create("finger server", 2048, [&server, &asked] {
    // Two rounds suffice for four arguments: "nobody" names no host and "no.such.host" is not
    // found, so neither leads to a call.
    for (int round = 0; round < 2; ++round) {
      const Socket s = Socket::adopt(sock_accept(server));
      sock_set_mode(s, sock_mode::ascii);
      std::string line;
      sock_read_line(s, &line, 100);
      asked.push_back(line);
      // The line still has its newline. An empty user thus gives "Login: " and a line end, which
      // the screen text shows without the trailing blank.
      sock_put_string(s, "Login: " + line + "Plan: none\n");
      sock_flush(s);
    }
  });
  const Weak<process_record> client = proc_create("finger", 2048, [] {
    const std::vector<std::string> words{"finger", "nobody", "joe@127.0.0.1", "@127.0.0.1", "x@no.such.host"};
    finger_command(words);
  });
  pass_ms(10'000);
  EXPECT_THAT(asked, testing::ElementsAre("joe\n", "\n"));
  EXPECT_EQ(screen_text(),
            "nobody: local names not supported\n"
            "joe@127.0.0.1 -- Resolving 127.0.0.1... Trying 127.0.0.1:finger...\n"
            "Login: joe\n"
            "Plan: none\n"
            "@127.0.0.1 -- Resolving 127.0.0.1... Trying 127.0.0.1:finger...\n"
            "Login:\n"
            "Plan: none\n"
            "x@no.such.host -- Resolving no.such.host... Unknown host no.such.host\n"
            "Hit enter to continue\n");
  // The command holds its screen until Enter is pressed; only then does its process end and the
  // weak pointer become empty.
  press("\r");
  EXPECT_FALSE(client);
}

}  // namespace
}  // namespace mirt
