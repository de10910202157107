/*
 * Logs in over telnet and asks for a connection to the node's own call, which must be refused and
 * leave the caller at the prompt.
 */
#include "mirt/services/gateway/gateway.h"

#include "mirt/net/ax25/address.h"
#include "mirt/net/ax25/ax25.h"
#include "tests/unit/mirt/services/mailbox/mailbox_test.h"

namespace mirt {
namespace {

using Mirt4GatewayTest = ServerTest;

TEST_F(Mirt4GatewayTest, AConnectToTheNodesOwnCallIsAnInvalidCall) {
  ax25_text_to_addr(ax25_mycall, "N0DE");
  write_file("ftpusers", "alice secret /pub 8\n");
  start(telnet_start, {"telnet", "2300"});
  const Socket s = call(2300);
  read_until(s, "Login (Call): ");
  send(s, "alice\r\n");
  // The bytes after the prompt are telnet's IAC WILL ECHO: the server takes over echoing while the
  // password is typed.
  read_until(s, "Password: \xff\xfb\x01");
  send(s, "secret\r\n");
  read_until(s, "de NODE>\r\n");
  send(s, "connect n0de\r\n");
  EXPECT_EQ(read_until(s, "de NODE>"), "Invalid call N0DE\r\n() ALICE de NODE>");
  ax25_mycall = {};
}

}  // namespace
}  // namespace mirt
