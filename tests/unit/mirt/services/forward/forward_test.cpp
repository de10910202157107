/*
 * Plays a partner mailbox against the forwarding code: messages and forward.bbs are written as
 * files, and the proposals, the transferred text and the files left behind are compared. Some
 * tests call the parser or the proposal maker directly; others run the "f>" command on a session
 * whose socket is one end of a local pipe. Station name, call and limits are globals, so whatever
 * a test changes is put back.
 */
#include "mirt/services/forward/forward.h"

#include <gmock/gmock.h>

#include "mirt/kernel/station.h"
#include "mirt/net/ax25/address.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/release.h"
#include "mirt/services/areas/areas.h"
#include "tests/unit/mirt/kernel/socket/socket_test.h"

namespace mirt {
namespace {

using testing::HasSubstr;

// Builds one message in mailbox file form. Each line in `extra` must bring its own line end,
// because the blank line that closes the headers follows it directly. There is no Message-Id
// unless `extra` gives one, so a default message is proposed without a "$" id.
std::string message(const std::string& to, const std::string& subject, const std::string& extra = "",
                    const std::string& body = "text\n") {
  return "From ann Fri Dec  5 12:00:00 1997\nReceived: by far.net with SMTP\n\tid AA1; Fri, 05 Dec 97 "
         "11:30:00 UTC\nFrom: ann@far.net\nTo: " +
         to + "\nSubject: " + subject + "\n" + extra + "\n" + body;
}

/// A partner mailbox at the other end of a local pipe, with the areas of its block.
class ForwardTest : public SocketTest {
 protected:
  ForwardTest() {
    record_.socket = input_;
    record_.name = "n0bbb";
    record_.sid_flags = sid_mailbox;
    record_.state = mbox_state::cmd;
    host_name = "node.ampr.org";
    ax25_text_to_addr(ax25_mycall, "N0AAA-1");
    // Bare line feeds on both sockets let the expected texts be written without carriage returns.
    sock_set_eol(input_, "\n");
    sock_set_eol(current_process->output, "\n");
    write_file("spool/areas", "news  Bulletins\n");
    write_file("spool/mqueue/.keep", "");
  }
  ~ForwardTest() override {
    // Both are globals that would otherwise carry over into the next test.
    host_name.reset();
    ax25_mycall = {};
  }

  /// The proposal for message `n` of the area, or "-" for none.
  std::string proposal(const std::string& area, int n, const std::string& target = "") {
    // The area has to be entered first, since `n` counts within the session's current area. A
    // result of 0 means a line was made; any other shows as "-".
    mbox_change_area(record_, area);
    std::string line;
    std::string subject;
    return make_proposal_line(record_, n, target, line, &subject, is_public_area(area)) == 0 ? line : "-";
  }

  std::string text_of(const std::string& path) const {
    std::string text = read_file(path);
    std::erase(text, '\r');
    return text;
  }

  const Socket input_ = local();
  mbox_session record_;
};

TEST_F(ForwardTest, TheFileGivesBlocksWithWindowsScriptsAndAreas) {
  // The first line of a block holds the name and the hours, the second the way to connect. Dotted
  // lines before the first area are the script; a dotted line among the areas is skipped. A "-"
  // ends the block, and a block may have no areas.
  write_file("spool/forward.bbs",
             "# partners\n\nN0BBB 0812 2023\ntcp bravo.test\n.n0aaa\n.secret\nn0bbb\n.not an area\nnews "
             "news@bravo\n-\nW1AW\nax25 ax0 W1AW\n");
  const auto blocks = forward_file_read();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].name, "N0BBB");
  EXPECT_EQ(blocks[0].connect_line, "tcp bravo.test");
  EXPECT_EQ(blocks[0].script, (std::vector<std::string>{"n0aaa", "secret"}));
  EXPECT_EQ(blocks[0].areas, (std::vector<std::string>{"n0bbb", "news news@bravo"}));
  EXPECT_EQ(blocks[1].connect_line, "ax25 ax0 W1AW");
  // Both ends of a window count: "0812" is open at 8 and at 12 but closed at 7 and 13, and 21
  // falls within "2023".
  for (const auto& [hour, open] :
       std::vector<std::pair<int, bool>>{{7, false}, {8, true}, {12, true}, {13, false}, {21, true}})
    EXPECT_EQ(forward_window_open(blocks[0].partner_line, hour), open) << hour;
  // A partner line without hours is not restricted.
  EXPECT_TRUE(forward_window_open(blocks[1].partner_line, 3));
}

TEST_F(ForwardTest, ProposalsNameTheAddressTheSenderAndTheBulletinId) {
  // Six messages, numbered from 1: plain, already read, a recipient name that is too long, a
  // percent route, already forwarded to this partner, and one whose headers never reach a blank
  // line. The second, fifth and sixth give no proposal.
  write_file("spool/mail/n0bbb.txt",
             message("bob@far.big.net", "hier") + message("bob@far.big.net", "read", "Status: R\n") +
                 message("averylongname@x", "long") + message("bob%gw.net@relay", "percent") +
                 message("bob", "seen", "X-Forwarded-To: N0BBB\n") +
                 "From ann Fri Dec  5 12:00:00 1997\nFrom: ann@far.net\nTo: bob@x\nSubject: no end\n");
  write_file("spool/mail/news.txt",
             message("news", "b1", "Message-Id: <77_W1AW@w1aw.bbs>\n") +
                 message("news", "b2", "Message-Id: <12@alpha.example.net>\nX-BBS-Msg-Type: T\n"));
  // A partner with the hierarchical flag gets the full host, far.big.net; without it the host is
  // cut at the first dot, to "far".
  record_.sid_flags = sid_mailbox | sid_hierarchical;
  EXPECT_EQ(proposal("n0bbb", 1), "SP bob @ far.big.net < ann \n");
  record_.sid_flags = sid_mailbox;
  const struct {
    const char* area;
    int n;
    const char* target;
    const char* line;
  } cases[] = {
      {"n0bbb", 1, "", "SP bob @ far < ann \n"},
      {"n0bbb", 2, "", "-"},
      {"n0bbb", 3, "", "SP n0bbb @ n0bbb < ann \n"},
      {"n0bbb", 4, "", "SP bob @ gw < ann \n"},
      {"n0bbb", 5, "", "-"},
      {"n0bbb", 6, "", "-"},
      {"n0bbb", 1, "gate.far", "SP gate < ann \n"},
      {"news", 1, "news", "SB news < ann $77_W1AW\n"},
      {"news", 2, "news", "ST news < ann $12_alpha.exa\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(proposal(c.area, c.n, c.target), c.line) << c.area << " " << c.n << " " << c.target;
}

TEST_F(ForwardTest, APartnerGetsItsMailOnceAndNothingThatCouldEndTheText) {
  write_file("spool/forward.bbs", "N0BBB\ntcp bravo.test\nn0bbb\nnews news\n-\n");
  // The body holds what could end a text early: a /EX line, which must go out as ">/EX", and a
  // 0x1a byte, which must be dropped. Its last line has no line end and must gain one before the
  // closing 0x1a.
  write_file("spool/mail/n0bbb.txt", message("bob@bravo.test", "For Bob", "", "one\n/EX\n\x1anext\nlast"));
  write_file("spool/mail/news.txt", message("news", "Old", "Message-Id: <77_W1AW@w1aw.bbs>\n"));
  // The partner's answers are queued before the pass starts, since the command runs to its end in
  // this same process: accept, prompt, refuse as a duplicate, prompt.
  send(input_, "OK\n>\nNO - Already have 77_w1aw\n>\n");
  record_.line = "f>";
  EXPECT_EQ(mbox_execute_line(record_), line_result::done);
  const std::string said = take_output();
  EXPECT_EQ(said,
            "SP bob @ bravo < ann \nFor Bob\nR:971205/1130z @N0AAA.N0AAA [" +
                std::string(release::version_text) +
                "]\nde ANN @ N0AAA.N0AAA\n\none\n>/EX\nnext\nlast\n\x1a\nSB news < ann $77_W1AW\n*** Done\n");
  EXPECT_EQ(record_.state, mbox_state::revfwd);
  // Personal mail is deleted once delivered. The bulletin stays for other partners and is marked
  // instead, even though the partner refused it, so it is not offered to this one again.
  EXPECT_EQ(text_of("spool/mail/n0bbb.txt"), "");
  EXPECT_THAT(text_of("spool/mail/news.txt"), HasSubstr("X-Forwarded-To: n0bbb\n\ntext\n"));

  // Nothing is left for the partner now.
  record_.line = "f>";
  EXPECT_EQ(mbox_execute_line(record_), line_result::done);
  EXPECT_EQ(take_output(), "*** Done\n");

  // An area too full to enter is the log's business; the partner hears only the end of the pass.
  write_file("spool/mail/news.txt", message("news", "One") + message("news", "Two"));
  mbox_max_messages = 1;
  record_.line = "f>";
  EXPECT_EQ(mbox_execute_line(record_), line_result::done);
  mbox_max_messages = 200;
  EXPECT_EQ(take_output(), "*** Done\n");
}

TEST_F(ForwardTest, AGuestGetsNoMailAndASecondLinkProposesNothing) {
  write_file("spool/forward.bbs", "N0BBB\ntcp bravo.test\nn0bbb\n-\n");
  write_file("spool/mail/n0bbb.txt", message("bob@bravo.test", "For Bob"));
  record_.guest = guest_any_password;
  record_.line = "f>";
  EXPECT_EQ(mbox_execute_line(record_), line_result::done);
  EXPECT_EQ(take_output(), "Permission denied\n");

  record_.guest = guest_none;
  mbox_session* const other = new_mbox_session();
  ASSERT_NE(other, nullptr);
  // The same partner in other letter case, already forwarding on another link. The pass must see
  // it and offer nothing, or the message could be sent twice.
  other->name = "N0BBB";
  other->state = mbox_state::forward;
  EXPECT_EQ(mbox_execute_line(record_), line_result::done);
  EXPECT_EQ(take_output(), "*** Done\n");
  EXPECT_THAT(text_of("spool/mail/n0bbb.txt"), HasSubstr("For Bob"));
  free_mbox_session(other);
}

TEST_F(ForwardTest, TheScanRunsBesideTheTimersWhileItWaitsForAnArea) {
  write_file("spool/forward.bbs", "N0BBB\ntcp 127.0.0.1 2323\nn0bbb\n-\n");
  write_file("spool/mail/n0bbb.txt", message("bob@bravo.test", "For Bob"));
  // The lock keeps the scan waiting for the area. It is not removed during the test, so the scan
  // has to give up by itself.
  write_file("spool/mail/n0bbb.lck", "");
  int ticks = 0;
  timer_record other([&] { ++ticks; });
  timer_set_ms(other, 500);
  // Replaced after construction so that the timer can restart itself on each tick.
  other.function = [&] {
    ++ticks;
    timer_start(other);
  };
  timer_start(other);
  forward_timer_command(std::vector<std::string>{"ftimer", "1"});
  pass_ms(6000);
  // At 500 ms a tick, 6000 ms has room for about 12; far fewer would mean that the waiting scan
  // holds up the other timers.
  EXPECT_GE(ticks, 10);
  const auto running = [](std::string_view name) {
    for (const process_record* process : proc_list())
      if (process->name == name) return true;
    return false;
  };
  EXPECT_TRUE(running("Mbox scan"));
  // Stops further scans, so that the process checked below can only be one already begun.
  forward_timer_command(std::vector<std::string>{"ftimer", "0"});
  timer_stop(other);
  pass_ms(30000);
  EXPECT_FALSE(running("Mbox scan"));
}

TEST_F(ForwardTest, TheTimerShowsItsPeriod) {
  std::vector<std::string> words{"ftimer", "1800"};
  EXPECT_EQ(forward_timer_command(words), 0);
  // Without an argument the command reports instead of setting.
  words.pop_back();
  EXPECT_EQ(forward_timer_command(words), 0);
  EXPECT_EQ(take_output(), "Forwarding timer: 1800/1800\n");
  // Turns the timer off again so that it does not outlive the test.
  words.push_back("0");
  forward_timer_command(words);
}

}  // namespace
}  // namespace mirt
