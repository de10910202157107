/*
 * Plays a forwarding partner by putting lines into a mailbox session record and executing them,
 * and checks what the partner is sent. A second test sets the forward timer against a scan started
 * by hand.
 */
#include "mirt/services/forward/forward.h"

#include <gmock/gmock.h>

#include "mirt/kernel/core/process.h"
#include "mirt/kernel/core/timer.h"
#include "mirt/kernel/station.h"
#include "mirt/net/ax25/address.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/services/areas/areas.h"
#include "tests/unit/mirt/kernel/socket/socket_test.h"

namespace mirt {
namespace {

/// mirt4's side of a partner's `f>`: its routing line, and a partner whose identifier began with RLI.
class Mirt4ForwardTest : public SocketTest {
 protected:
  // The record's name matches the N0BBB entry in forward.bbs. That entry names the area n0bbb,
  // whose file holds the one message to send.
  Mirt4ForwardTest() {
    record_.socket = input_;
    record_.name = "n0bbb";
    record_.state = mbox_state::cmd;
    host_name = "node.ampr.org";
    ax25_text_to_addr(ax25_mycall, "N0AAA");
    sock_set_eol(input_, "\n");
    sock_set_eol(current_process->output, "\n");
    write_file("spool/mqueue/.keep", "");
    write_file("spool/forward.bbs", "N0BBB\ntcp bravo.test\nn0bbb\n-\n");
    write_file("spool/mail/n0bbb.txt",
               "From ann Fri Dec  5 12:00:00 1997\nReceived: by far.net\n\tid AA1; Fri, 05 Dec 97 11:30:00 "
               "UTC\nFrom: ann@far.net\nTo: bob@bravo.test\nSubject: For Bob\n\ntext\n");
  }
  ~Mirt4ForwardTest() override {
    host_name.reset();
    ax25_mycall = {};
  }

  const Socket input_ = local();
  mbox_session record_;
};

// The Received date 05 Dec 97 11:30:00 becomes 971205/1130z in the R: line.
TEST_F(Mirt4ForwardTest, TheRoutingLineTakesTheDateAsWrittenAndAnRliPartnerIsLetGo) {
  record_.line = "[RLI-23-H$]";
  EXPECT_EQ(mbox_execute_line(record_), line_result::done);
  // The partner's answers are queued beforehand, because the whole exchange runs inside the next
  // call: OK accepts the message, and > is the prompt after it.
  send(input_, "OK\n>\n");
  record_.line = "f>";
  EXPECT_EQ(mbox_execute_line(record_), line_result::end_session);
  EXPECT_THAT(take_output(),
              testing::MatchesRegex("SP bob @ bravo.test < ann \nFor Bob\nR:971205/1130z "
                                    "[0-9]+@:N0AAA.N0AAA \\[1.0\\]\ntext\n\x1a\n\\*\\*\\* Done\n73!\n"));
}

TEST_F(Mirt4ForwardTest, TheTimerRunsOnWhileAnotherScanIsBusy) {
  // The console's scan waits for a busy area while the timer comes due.
  write_file("spool/mail/n0bbb.lck", "");
  forward_timer_command(std::vector<std::string>{"ftimer", "2"});
  // The weak pointer empties when the process ends, which tells a scan that still waits from one
  // that has given up.
  const Weak<process_record> console = proc_create("kick", 2048, [] { forward_kick_command({}); });
  pass_ms(4000);
  ASSERT_TRUE(console);
  EXPECT_TRUE(timer_running(forward_timer));
  pass_ms(30000);
  EXPECT_FALSE(console);
  EXPECT_TRUE(timer_running(forward_timer));
  // Stops the timer so that it does not run on after the test.
  forward_timer_command(std::vector<std::string>{"ftimer", "0"});
}

}  // namespace
}  // namespace mirt
