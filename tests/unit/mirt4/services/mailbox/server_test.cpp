/*
 * Follows one telnet caller from the login banner to the goodbye, comparing the texts in full:
 * identifier, welcome, prompt and the reply to an unknown command.
 */
#include <algorithm>

#include "mirt/services/mailbox/mailbox.h"
#include "tests/unit/mirt/services/mailbox/mailbox_test.h"

namespace mirt {
namespace {

class Mirt4MailboxTest : public ServerTest {
 protected:
  static constexpr uint16_t port = 2300;

  Mirt4MailboxTest() {
    write_file("ftpusers", "alice secret /pub 7\n");
    write_file("bbs.cfg", "alice\n");
    start(telnet_start, {"telnet", std::to_string(port)});
  }

  // Takes out the CRs, so that the expected texts need LF alone.
  static std::string plain(std::string text) {
    std::erase(text, '\r');
    return text;
  }
};

TEST_F(Mirt4MailboxTest, EveryCallerGetsTheIdentifierAndTheLongPrompt) {
  const Socket s = call(port);
  EXPECT_EQ(plain(read_until(s, "Login (Call): ")), "\nMIRT (node.ampr.org)\nLogin (Call): ");
  send(s, "alice\r\n");
  // IAC WILL ECHO follows the prompt; the IAC WONT ECHO that opens the next text hands echoing
  // back after the password.
  read_until(s, "Password: \xff\xfb\x01");
  send(s, "secret\r\n");
  EXPECT_EQ(plain(read_until(s, "de NODE>\r\n")),
            "\xff\xfc\x01\n[MIRT-H$]\nnode.ampr.org TCP/IP system. '?' for help.\n\n() ALICE de NODE>\n");
  send(s, "zz\r\n");
  EXPECT_EQ(plain(read_until(s, "NODE>")), "\n*** Error?\n\n() ALICE de NODE>");
  send(s, "q\r\n");
  EXPECT_EQ(plain(read_until(s, "")), "73!\n");
}

}  // namespace
}  // namespace mirt
