/*
 * Plays a partner station that has called in and asks for its messages, and checks how they are
 * chosen, proposed, sent and marked. In a session the node proposes a message, reads the partner's
 * answer, sends the text if it is accepted, and waits for the next prompt before it marks the
 * message. Other tests cover the control file, the connect script and the server's timer.
 */
#include "zorv/services/forward/forward.h"

#include "tests/unit/zorv/services/mailbox/messages_test.h"
#include "zorv/kernel/core/clock.h"
#include "zorv/services/forward/proposal.h"
#include "zorv/services/forward/script.h"
#include "zorv/services/mailbox/settings.h"
#include "zorv/services/store/bid_history.h"
#include "zorv/services/store/rewrite.h"

namespace zorv {
namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;

/// The partner "bravo" has called in.
class ForwardTest : public MessagesTest {
 protected:
  ForwardTest() {
    write_file("/spool/forward.bbs", "BRAVO\ntcp 10.0.0.9\n.hello\nbravo\nnews all@ww\n-\n");
    user = log_in("bravo");
    user->flags.bbs = true;
  }
};

TEST_F(ForwardTest, ControlFile) {
  // The clock stands at 12:00, so 0006 and 1820 are closed, and so is 2012, which wraps past
  // midnight and leaves out its end hour. 1212 lets the scan find NOON. LAST has no closing dash,
  // which shows as script_ends being false.
  write_file("/spool/forward.bbs",
             "# partners\n\nNIGHT 0006 1820\ntcp a\n-\nWRAP 2012\ntcp b\n---\n"
             "NOON, 0006,1212 Poll\n# by radio\nax25 ax0 N0BBB\n.one\n+two\nnews\n*5\n\nnoon n0bbb\n-\n"
             "LAST\ntcp c\n.never ends\n");
  const std::vector<Partner> partners = read_forward_file();
  ASSERT_EQ(partners.size(), 4u);
  EXPECT_FALSE(partners[0].open || partners[1].open || partners[3].polled || partners[3].script_ends);
  EXPECT_FALSE(forward_file_scan("night"));

  const Partner noon = forward_file_scan("noon").value();
  EXPECT_TRUE(noon.polled && noon.script_ends);
  EXPECT_EQ(noon.connect_line, "ax25 ax0 N0BBB");
  EXPECT_THAT(noon.script, ElementsAre(".one", "+two"));
  ASSERT_EQ(noon.areas.size(), 2u);
  EXPECT_EQ(noon.areas[1].recipient, "n0bbb");
}

TEST_F(ForwardTest, ScriptWaits) {
  const auto play = [](std::vector<std::string> script, std::string_view input) {
    type(input);
    return run_script({.script = std::move(script), .script_ends = true});
  };
  EXPECT_TRUE(play({"*", ".c node", "+Connected", "*", ".", "@", "&2"}, "wait\n*** Connected to\nany\n"));
  EXPECT_EQ(take_output(), "c node\n\n");
  EXPECT_FALSE(play({"+Connected", "@"}, "Busy\n"));
  const uint32_t start = secclock();
  EXPECT_FALSE(play({"+Connected", "*7"}, "Busy\n"));
  EXPECT_NEAR(secclock() - start, 7, 1);
}

TEST_F(ForwardTest, Proposals) {
  EXPECT_EQ(bid_crc16("123456789"), 0x906e);
  // An ID from another host becomes the CRC of "$", the ID and the recipient, in decimal, followed
  // by the sender's name.
  const std::string foreign_bid = std::to_string(bid_crc16("$x1@far.orgjoe")) + "ann";
  user->area.name = "bulletin";
  user->area.kind = AreaKind::public_area;
  // Names are cut to six characters, as annabelle to annabe. Without hierarchical addressing the
  // route is cut too, bulletin to bullet and bbs.eu to bbs. A local ID keeps its last five digits,
  // so 1234567 gives $34567_gw, and an ID without a host gives no bid.
  const struct {
    bool hierarchical;
    const char* to;
    const char* from;
    const char* message_id;
    std::string line;
  } cases[] = {
      {true, "joe@n0bbb.#x.eu", "ann@gw.test", "1234567@gw.test", "SB joe @ n0bbb.#x.eu < ann $34567_gw"},
      {false, "joe%bbs.eu@gw", "a!b!annabelle", "1234_BRAVO@BRAVO.bbs", "SB joe @ bbs < annabe $1234_BRAVO"},
      {false, "a!b!joe", "ann%far.bbs@gw.test", "no-host", "SB joe @ b < ann "},
      {false, "everyone", "ann", "", "SB bullet @ bullet < ann "},
      {true, "everyone", "ann", "", "SB bullet @ bulletin < ann "},
      {true, "joe", "ann@far.org", "x1@far.org", "SB joe < ann $" + foreign_bid},
      {true, "@far", "ann", "", "declined"},
      {true, "joe", "", "", "declined"},
  };
  for (const auto& message : cases) {
    user->flags.hierarchical = message.hierarchical;
    const index_record record{
        .type = 'B', .to = message.to, .from = message.from, .message_id = message.message_id};
    EXPECT_EQ(make_proposal_line(*user, record, "").value_or(Proposal{"declined"}).line, message.line);
  }
  EXPECT_TRUE(bid_known(foreign_bid));
}

TEST_F(ForwardTest, OnlyWhatThePartnerTookOrRefusedIsMarked) {
  mailbox_settings.header = true;
  mailbox_settings.qth = "Hill";
  hierarchical_address = "ALPHA.EU";
  // Ctrl-Z is removed and a bare CR ends a line before the text is checked, so both hidden /EX
  // lines come out quoted with > and cannot end the message early.
  deliver("bravo", 123456, "", "R:earlier\none\n/ex\n/E\x1aX\ntwo\r/EX\n\x01\n");
  // This one is on hold and the next came from BRAVO itself, so neither is offered.
  deliver("bravo", 2, "X-BBS-Hold: yes\n");
  deliver("bravo", 3, "From: ann%BRAVO.bbs@gw.test\n");
  deliver_many("news", 4, 5);

  EXPECT_EQ(
      say("f>", "OK\n>\nNO - have it\n>\nLater\n>\n"),
      "SP joe < ann \nTopic 123456\nR:9712 5/1200z @:ALPHA.EU [Hill] #:23456 $:23456_ALPHA\nR:earlier\n\n"
      "one\n>/ex\n>/EX\ntwo\n>/EX\n>\x01\n\n/EX\n"
      "SB all @ ww < ann $4_ALPHA\nSB all @ ww < ann $5_ALPHA\n*** Done\n");
  EXPECT_THAT(numbers("bravo"), ElementsAre(2, 3));
  EXPECT_THAT(records("news")[0].forwarded_to, ElementsAre("bravo"));
  // The taken and the refused message both count; the one answered "Later" stays unmarked and is
  // offered again below.
  EXPECT_EQ(mbox_counters.forwarded, 2);

  // The link goes before the prompt that would have confirmed the message.
  const Alarm link_lost(1000);
  EXPECT_THAT(say("f>", "OK\n"), EndsWith("text\n\n/EX\n"));
  EXPECT_EQ(result, mbox_result::leave);
  EXPECT_THAT(records("news")[1].forwarded_to, IsEmpty());
}

TEST_F(ForwardTest, MailHeadersFollowTheRoute) {
  mailbox_settings.smtptoo = true;
  deliver("bravo", 1, "", "R:earlier\ntext\n");
  EXPECT_THAT(say("f>", "OK\n>\n"),
              HasSubstr("Topic 1\nR:earlier\n\n>From ann today\nReceived: by gw.test with SMTP\n"
                        "\tid AA1 ; Fri, 05 Dec 1997 12:00:00 UTC\nMessage-Id: <1@gw.test>\n"
                        ">From: ann@gw.test\n\ntext\n\n/EX\n"));
}

TEST_F(ForwardTest, AnAreaThatIsRewrittenMeanwhileIsLeftForTheNextPass) {
  deliver_many("bravo", 1, 3);
  // The rewrite drops message 2 while the answer for message 1 is awaited. Message 1 is still sent
  // and removed, but 3 is not offered in this pass.
  proc_create("expiry", 1024, [] {
    proc_sleep_ms(1000);
    rewrite_area(lock_area("bravo"), [](int n, const index_record&) { return MessageEdit{.drop = n == 2}; });
    type("OK\n>\n");
  });
  EXPECT_EQ(say("f>"), "SP joe < ann \nTopic 1\n\ntext\n\n/EX\n*** Done\n");
  EXPECT_THAT(numbers("bravo"), ElementsAre(3));
}

TEST_F(ForwardTest, ServerCommands) {
  EXPECT_EQ(run("mbox kick"), "Forward server not started\n");
  // The interval is kept although no server runs, and the server takes it up when it starts.
  EXPECT_EQ(run("mbox timer 60"), "Warning: forward server not started.\n");
  run("start forward");
  EXPECT_EQ(run("mbox timer"), "Forwarding timer: 60/60 server started.\n");
  run("stop forward");
  EXPECT_EQ(run("mbox timer"), "Forwarding timer: 0/60 server stopped.\n");
}

}  // namespace
}  // namespace zorv
