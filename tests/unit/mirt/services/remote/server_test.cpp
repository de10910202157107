#include "mirt/services/remote/server.h"

#include <sstream>

#include "mirt/kernel/files/log.h"
#include "mirt/kernel/iface/dispatch.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/net/ip/route.h"
#include "mirt/services/remote_client/client.h"
#include "tests/unit/mirt/kernel/socket/socket_test.h"

namespace mirt {
namespace {

class RemoteServerTest : public SocketTest {
 protected:
  RemoteServerTest() {
    proc_create("network", 4096, network_process);
    insert_route(0x7f000000, 8, 0, &loopback_iface(), 1, 0, route_private::no);
    const std::vector<std::string> words{"log", "/net.log"};
    log_command(words);
    remote_key.clear();
  }
  ~RemoteServerTest() override { remote_key.clear(); }

  static void send_to_server(std::string_view datagram, uint16_t port = 4321) {
    const Socket s = Socket::adopt(sock_create(sock_family::internet, sock_kind::datagram));
    socket_address to{.port = port, .address = 0x7f000001};
    sock_write_to(s, bytes_of(datagram), 0, &to, 16);
    settle();
  }
};

TEST_F(RemoteServerTest, TheKeyMustBeExactlyTheOneSet) {
  const auto check = [](std::string_view rest) { return remote_key_check(bytes_of(rest)); };
  EXPECT_FALSE(check(""));
  remote_key = "open sesame";
  EXPECT_TRUE(check("open sesame"));
  for (const char* wrong : {"", "open sesam", "open sesame!", "Open sesame", "open sesamf"})
    EXPECT_FALSE(check(wrong));
}

TEST_F(RemoteServerTest, ARefusedResetOrExitIsOnlyLoggedAndTheServerGoesOn) {
  const Weak<process_record> listener = spawn([] {
    remote_start(std::vector<std::string>{"remote", "4321"});
  });
  ASSERT_TRUE(listener);
  EXPECT_EQ(listener->name, "Remote listener");
  // Starting it again leaves the one listener.
  EXPECT_EQ(remote_start(std::vector<std::string>{"remote", "4322"}), 0);

  send_to_server(
      "\x01"
      "anything");  // no key set: refused whatever it carries
  remote_key = "key";
  send_to_server(
      "\x02"
      "ke");
  send_to_server(
      "\x02"
      "key!");
  send_to_server("\x01");
  send_to_server("");      // no command at all
  send_to_server("\x07");  // a command it does not know
  send_to_server("\x03");  // a kick, with nothing to kick: no line
  ASSERT_TRUE(listener);
  std::vector<std::string> lines;
  std::istringstream log(read_file("/net.log"));
  for (std::string line; std::getline(log, line);) {
    if (const auto at = line.find(" - REM"); at != std::string::npos)
      lines.push_back(line.substr(at + 3, line.find_last_not_of("\r") - at - 2));
  }
  EXPECT_THAT(lines,
              testing::ElementsAre(testing::MatchesRegex("REM  reset 127\\.0\\.0\\.1:[0-9]+ PASSWORD FAIL"),
                                   testing::MatchesRegex("REM  exit .* PASSWORD FAIL"),
                                   testing::MatchesRegex("REM  exit .* PASSWORD FAIL"),
                                   testing::MatchesRegex("REM  reset .* PASSWORD FAIL")));

  EXPECT_EQ(remote_stop({}), 0);
  settle();
  EXPECT_FALSE(listener);
  EXPECT_EQ(remote_server.socket, -1);
}

}  // namespace
}  // namespace mirt
