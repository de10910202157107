#include "mirt/services/remote/client.h"

#include "tests/unit/mirt/kernel/socket/socket_test.h"

namespace mirt {
namespace {

class RemoteTest : public SocketTest {
 protected:
  int run(std::vector<std::string> words) { return remote_command(words); }
};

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
