/*
 * Logs in over telnet and asks for connections to the node's own call, first as it stands and then
 * after the node has changed it while an interface still carries the old one.
 */
#include "mirt/services/mailbox/gateway.h"

#include "mirt/kernel/command/top_level.h"
#include "mirt/kernel/iface/iface.h"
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
  read_until(s, "Password: \xff\xfb\x01");
  send(s, "secret\r\n");
  read_until(s, "de NODE>\r\n");
  send(s, "connect n0de\r\n");
  EXPECT_EQ(read_until(s, "de NODE>"), "Invalid call N0DE\r\n() ALICE de NODE>");

  // An AX.25-over-IP interface keeps the call it was attached with.
  ASSERT_EQ(
      command_parse(main_commands, "attach axip ax1 256 10.0.0.9", static_cast<session_entry*>(nullptr)), 0);
  // The node is now N1NEW, but ax1 was attached under N0DE, so that call still counts as the
  // node's own and is refused.
  ax25_text_to_addr(ax25_mycall, "N1NEW");
  send(s, "connect n0de\r\n");
  EXPECT_EQ(read_until(s, "de NODE>"), "Invalid call N0DE\r\n() ALICE de NODE>");
  // Detached here so that the interface does not outlive the test.
  if (iface* ax1 = find_iface_by_name("ax1")) iface_detach(*ax1);
  ax25_mycall = {};
}

}  // namespace
}  // namespace mirt
