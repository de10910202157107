/*
 * Drives the mailbox's AX.25 listener with hand-made frames, from link setup through login to
 * "bye", and checks the frames sent back, the session record and the log. The test keeps the
 * sequence numbers itself, so each control byte has to match what was exchanged before it.
 */
#include "mirt/kernel/files/log.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/station.h"
#include "mirt/net/ax25/address.h"
#include "mirt/services/mailbox/mailbox.h"
#include "tests/unit/mirt/net/ax25/ax25_fixture.h"

namespace mirt {
namespace {

using testing::ElementsAre;
using testing::StartsWith;

class MailboxAx25Test : public Ax25Test {
 protected:
  MailboxAx25Test() {
    ax25_text_to_addr(ax25_mycall, "MIRT");
    ax0.ax25->t2 = 0;
    // Seven is the most that three-bit sequence numbers allow. The greeting is not acknowledged
    // while it is being sent, so it has to fit in this window.
    ax0.ax25->maxframe = 7;
    host_name = "node.ampr.org";
    proc_create("listener", 256, [] { ax25_start({}); });
    settle();
  }
  ~MailboxAx25Test() override {
    ax25_stop({});
    settle();
    host_name.reset();
    ax25_mycall = {};
  }

  /// The text of the I frames among those sent, and how many there were.
  static std::string text_of(const std::vector<std::string>& frames, int& count) {
    std::string text;
    for (const std::string& frame : frames) {
      const size_t kind = frame.find(" I");
      if (kind == std::string::npos) continue;
      ++count;
      const size_t data = frame.find(' ', frame.find(' ', kind + 1) + 1);
      if (data != std::string::npos) text += frame.substr(data + 1);
    }
    return text;
  }

  static const mbox_session* user() {
    for (const auto& record : mbox_sessions) {
      if (record) return record.get();
    }
    return nullptr;
  }
};

TEST_F(MailboxAx25Test, AStationIsGreetedAfterItsFirstLineAndKnownByItsCall) {
  const std::vector<std::string> log{"log", "/node.log"};
  log_command(log);
  EXPECT_THAT(receive({"N0ABC-7>MIRT", ax25_control_byte(Ax25Type::sabm, true)}),
              ElementsAre("MIRT>N0ABC-7 UA r+"));
  // The first line only brought the link up; until it ends, the station is not logged in.
  receive({"N0ABC-7>MIRT", 0x00, 'c', ax25_pid::text, "no line end yet"});
  EXPECT_EQ(user()->name, "");
  int count = 0;
  receive({"N0ABC-7>MIRT", 0x02, 'c', ax25_pid::text, "\r"});
  // A short last frame is held back a while.
  const std::string greeting = text_of(pass(2000), count);
  EXPECT_THAT(greeting, StartsWith("Welcome n0abc at node.ampr.org 's TCP/IP system. Currently 1 user\r"));
  EXPECT_THAT(greeting, testing::HasSubstr("\rType '?' for help.\r\rLogin at Fri, 05 Dec 97 12:00:00 UTC\r"));
  EXPECT_THAT(greeting, testing::EndsWith("() N0ABC de NODE>\r"));
  ASSERT_NE(user(), nullptr);
  EXPECT_EQ(user()->name, "n0abc");
  EXPECT_EQ(user()->kind, mbox_kind_ax25);
  // The SSID is turned round for outgoing links: 15 - 7 = 8.
  EXPECT_EQ(ax25_addr_to_text(user()->user_address), "N0ABC-8");

  // Acknowledges the greeting in the top three bits and carries send number 2 in bits 1 to 3. With
  // 5 frames counted this is 5 << 5 | 2 << 1 = 0xa4.
  const uint8_t bye = static_cast<uint8_t>(count << 5 | 2 << 1);
  count = 0;
  receive({"N0ABC-7>MIRT", bye, 'c', ax25_pid::text, "bye\r"});
  EXPECT_EQ(text_of(pass(2000), count), "73!\r");
  EXPECT_EQ(user(), nullptr);
  EXPECT_THAT(read_file("node.log"), testing::HasSubstr(" N0ABC-7 on ax0 - MBOX open\r\n"));
  EXPECT_THAT(read_file("node.log"), testing::EndsWith(" N0ABC-7 on ax0 - MBOX close\r\n"));
}

}  // namespace
}  // namespace mirt
