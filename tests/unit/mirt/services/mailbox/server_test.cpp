/*
 * Runs the mailbox's telnet listener and follows whole sessions: login, greeting, rights, the
 * exchange with a partner mailbox, bad commands and the limit on sessions. Tests talk over a
 * loopback connection and look into the shared session table at the same time, to see what the
 * login stored and that the slot is freed at the end.
 */
#include <algorithm>

#include "mirt/kernel/text/text.h"
#include "mirt/net/ax25/address.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/services/mailbox/mailbox.h"
#include "tests/unit/mirt/services/mailbox/mailbox_test.h"

namespace mirt {
namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

class MailboxSessionTest : public ServerTest {
 protected:
  static constexpr uint16_t port = 2300;

  MailboxSessionTest() {
    ax25_text_to_addr(ax25_mycall, "N0DE");
    // Known users with their rights. The "bbs" entry is the one whose rights a caller not listed
    // here receives.
    write_file("ftpusers",
               "alice secret /pub 71\n"
               "n0bbs pw /pub 0\n"
               "barred pw /pub 0x80\n"
               "bbs any /guest 8\n");
    start(telnet_start, {"telnet", std::to_string(port)});
  }
  ~MailboxSessionTest() override { ax25_mycall = {}; }

  /// Logs in; returns what came from the banner on, without carriage returns.
  std::string login(int s, const std::string& name, const std::string& password) {
    std::string text = read_until(s, "Login (Call): ");
    send(s, name + "\r\n");
    text += read_until(s, "Password: \xff\xfb\x01");
    send(s, password + "\r\n");
    return text;
  }

  static std::string plain(std::string text) {
    std::erase(text, '\r');
    return text;
  }

  // Finds the first occupied slot; null tells that no session is left.
  static const mbox_session* user() {
    const auto found = std::find_if(mbox_sessions.begin(), mbox_sessions.end(), [](auto& r) { return !!r; });
    return found == mbox_sessions.end() ? nullptr : found->get();
  }
};

TEST_F(MailboxSessionTest, AKnownUserIsAskedAgainForABlankNameGreetedAndSaysBye) {
  const Socket s = call(port);
  std::string text = read_until(s, "Login (Call): ");
  // Spaces alone do not count as a name: the prompt comes again and the connection stays.
  send(s, "   \r\n");
  text += read_until(s, "Login (Call): ");
  EXPECT_EQ(plain(text), "MIRT (node.ampr.org)\nLogin (Call): Login (Call): ");
  send(s, "Alice\r\n");
  read_until(s, "Password: \xff\xfb\x01");
  send(s, "secret\r\n");
  text = plain(read_until(s, "de NODE>\r\n"));
  // The leading bytes are telnet's IAC WONT ECHO, which lets the client show typing again after
  // the password.
  EXPECT_THAT(text, StartsWith("\xff\xfc\x01\nWelcome alice at node.ampr.org 's TCP/IP system. Currently "));
  EXPECT_THAT(text, HasSubstr("Type '?' for help.\n\nLogin at Fri, 05 Dec 97 12:00"));
  EXPECT_THAT(text, HasSubstr(" UTC\n\nProg. runtime: "));
  EXPECT_THAT(text, EndsWith(" Byte coreleft)\n\n() ALICE de NODE>\n"));

  const mbox_session* record = user();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->name, "alice");
  EXPECT_EQ(record->permissions, 71);
  EXPECT_EQ(record->guest, guest_none);
  EXPECT_EQ(record->path, "/pub 71");
  // The SSID is turned round, and alice has none: 15 - 0 = 15.
  EXPECT_EQ(ax25_addr_to_text(record->user_address), "ALICE-15");

  send(s, "user\r\n");
  EXPECT_EQ(plain(read_until(s, "NODE>")),
            "User:\n" + strprintf("%-36s", "Telnet (127.0.0.1)") + "\n() ALICE de NODE>");
  send(s, "bye\r\n");
  EXPECT_EQ(plain(read_until(s, "")), "73!\n");
  EXPECT_EQ(user(), nullptr);
}

TEST_F(MailboxSessionTest, AWrongPasswordOrABarredUserIsClosedWithoutAWord) {
  // Both cases must look alike to the caller: echo is given back, a line end follows and the
  // connection closes, with no session left behind.
  for (const auto& [name, password] : {std::pair{"alice", "wrong"}, std::pair{"barred", "pw"}}) {
    const Socket s = call(port);
    login(s, name, password);
    EXPECT_EQ(plain(read_until(s, "")), "\xff\xfc\x01\n") << name;
    EXPECT_EQ(user(), nullptr);
  }
}

TEST_F(MailboxSessionTest, AGuestGoesOutUnderTheNodesCallWithTheBbsRights) {
  const Socket s = call(port);
  login(s, "g1abc", "whatever");
  read_until(s, "() G1ABC de NODE>\r\n");
  const mbox_session* record = user();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->guest, guest_bbs);
  EXPECT_EQ(record->permissions, 8);
  // A guest has not proved the call typed at login, so onward links carry the node's call, again
  // with SSID 15 - 0.
  EXPECT_EQ(ax25_addr_to_text(record->user_address), "N0DE-15");
  send(s, "quit\r\n");
  EXPECT_EQ(plain(read_until(s, "")), "73!\n");
}

TEST_F(MailboxSessionTest, APartnerGetsTheIdentifierAndBarePrompts) {
  // Being listed here makes n0bbs a partner: the greeting shrinks to one line and the identifier,
  // and the prompt to ">".
  write_file("bbs.cfg", "# partners\nN0BBS\nn0bbs\n");
  const Socket s = call(port);
  login(s, "n0bbs", "pw");
  EXPECT_EQ(plain(read_until(s, ">\r\n")), "\xff\xfc\x01\nnode.ampr.org 's TCP/IP system.\n[MIRT-H$]\n>\n");
  send(s, "[MIRT-H$]\r\n");
  EXPECT_EQ(plain(read_until(s, ">\r\n")), ">\n");
  // The flags come from the identifier the partner sent; its "H" adds the hierarchical one.
  EXPECT_EQ(user()->sid_flags, sid_mailbox | sid_hierarchical);
  send(s, "*** done\r\n");
  EXPECT_EQ(plain(read_until(s, ">\r\n")), ">\n");
  // An error line from a partner ends the session without any reply, while "*** done" above only
  // brings the next prompt.
  send(s, "*** error?\r\n");
  EXPECT_EQ(plain(read_until(s, "")), "");
}

TEST_F(MailboxSessionTest, TheSixthBadCommandInARowEndsTheSession) {
  const Socket s = call(port);
  login(s, "alice", "secret");
  read_until(s, "de NODE>\r\n");
  const std::string bad = "\n*** invalid command\n\n() ALICE de NODE>";
  // Five bad commands in a row are still answered with a prompt.
  for (int i = 0; i < 5; ++i) {
    send(s, "zz\r\n");
    EXPECT_EQ(plain(read_until(s, "NODE>")), bad);
  }
  // A good command sets the count back to zero, so five more bad ones are allowed before the sixth
  // ends the session.
  send(s, "escape\r\n");
  EXPECT_EQ(plain(read_until(s, "NODE>")), "The escape character is: CTRL-X\n() ALICE de NODE>");
  for (int i = 0; i < 5; ++i) {
    send(s, "zz\r\n");
    EXPECT_EQ(plain(read_until(s, "NODE>")), bad);
  }
  send(s, "zz\r\n");
  // The last answer has no prompt after it, because the connection closes.
  EXPECT_EQ(plain(read_until(s, "")), "\n*** invalid command\n\n");
  EXPECT_EQ(user(), nullptr);
}

TEST_F(MailboxSessionTest, TheListenerStopsAndStartsAgain) {
  // The fixture's listener is already running. After this second start, one stop must still leave
  // the port free for the start that follows.
  start(telnet_start, {"telnet", std::to_string(port)});
  EXPECT_EQ(telnet_stop({}), 0);
  settle();
  start(telnet_start, {"telnet", std::to_string(port)});
  const Socket s = call(port);
  EXPECT_EQ(plain(read_until(s, "Login (Call): ")), "MIRT (node.ampr.org)\nLogin (Call): ");
}

TEST_F(MailboxSessionTest, TheEleventhUserIsTurnedAway) {
  std::vector<mbox_session*> taken;
  // Takes all slots directly, without connections, so the caller below finds none free.
  for (int i = 0; i < mbox_slots; ++i) taken.push_back(new_mbox_session());
  EXPECT_EQ(std::count(taken.begin(), taken.end(), nullptr), 0);
  EXPECT_EQ(new_mbox_session(), nullptr);
  {
    const Socket s = call(port);
    EXPECT_EQ(plain(read_until(s, "")), "Too many sessions\n");
  }
  free_mbox_session(taken[3]);
  mbox_session* again = new_mbox_session();
  ASSERT_NE(again, nullptr);
  // The freed slot is used again, and its number matches the index in `taken`.
  EXPECT_EQ(again->slot, 3);
  // Replaces the freed pointer, so that the loop below frees each record once. The table is
  // shared, and slots left taken would be missing in later tests.
  taken[3] = again;
  for (mbox_session* record : taken) free_mbox_session(record);
}

}  // namespace
}  // namespace mirt
