#include "mirt/services/remote_client/client.h"

#include "mirt/kernel/iface/dispatch.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/net/ip/route.h"
#include "tests/unit/mirt/kernel/socket/socket_test.h"

namespace mirt {
namespace {

class RemoteTest : public SocketTest {
 protected:
  RemoteTest() {
    proc_create("network", 4096, network_process);
    insert_route(0x7f000000, 8, 0, &loopback_iface(), 1, 0, route_private::no);
  }

  int run(std::vector<std::string> words) { return remote_command(words); }
};

TEST_F(RemoteTest, EachCommandIsOneDatagramWithItsKeyOrAddress) {
  const Socket server = Socket::adopt(sock_create(sock_family::internet, sock_kind::datagram));
  socket_address here;
  here.port = 4321;
  ASSERT_EQ(sock_bind(server, &here, 16), 0);

  const struct {
    std::vector<std::string> words;
    std::string datagram;
  } cases[] = {
      {{"remote", "-p", "4321", "-k", "open sesame", "127.0.0.1", "exit"}, "\x02open sesame"},
      {{"remote", "-p", "4321", "127.0.0.1", "reset"}, "\x01"},
      {{"remote", "-p4321", "-a", "44.1.2.3", "127.0.0.1", "kick"}, std::string("\x03\x2c\x01\x02\x03", 5)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.words), 0);
    settle();
    EXPECT_EQ(receive(server), c.datagram);
  }
  EXPECT_EQ(take_output(), "");
}

TEST_F(RemoteTest, NothingIsSentForAWordItDoesNotKnowOrAKeyOfItsOwn) {
  EXPECT_EQ(run({"remote", "-s", "new key", "127.0.0.1", "exit"}), 0);
  EXPECT_EQ(remote_key, "new key");
  EXPECT_EQ(run({"remote", "127.0.0.1", "bogus"}), 1);
  EXPECT_EQ(run({"remote", "no.such.host", "exit"}), -1);
  EXPECT_EQ(run({"remote", "-a", "no.such.host", "127.0.0.1", "kick"}), -1);
  EXPECT_EQ(run({"remote", "-p", "1"}), -1);
  EXPECT_EQ(
      take_output(),
      "Unknown command bogus\nUnknown host no.such.host\nUnknown host no.such.host\nInsufficient args\n");
}

}  // namespace
}  // namespace mirt
