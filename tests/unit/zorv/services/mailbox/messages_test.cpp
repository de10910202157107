/*
 * Plays a mailbox user who types commands, and checks the answers, the area files and the mail
 * left in the queue. The session keeps the open area, the current message and the marks made on
 * messages, and changes reach the area file when the user closes that area or opens another, so
 * many tests leave an area before they look at its file. Messages come in through deliver(), also
 * behind the back of an open session. The sending tests stop at the queue and read the job files,
 * and the last test covers the mail beacon.
 */
#include "tests/unit/zorv/services/mailbox/messages_test.h"

#include <sstream>

#include "zorv/kernel/console/status_line.h"
#include "zorv/net/ax25/settings.h"
#include "zorv/services/mail/forwarder.h"
#include "zorv/services/mailbox/draft.h"
#include "zorv/services/mailbox/settings.h"
#include "zorv/services/store/bid_history.h"

namespace zorv {
namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;

/// The positions in a listing.
std::vector<int> listed(const std::string& listing) {
  std::vector<int> positions;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    // Picks out message lines by their date, which headings and prompts lack. The first three
    // columns hold marks, so in "> N   8 joe" the number read is 8.
    if (line.find("Dec  5") != std::string::npos) positions.push_back(std::stoi(line.substr(3)));
  }
  return positions;
}

TEST_F(MessagesTest, AreasAreListedAndGuarded) {
  deliver("joe", 1);
  write_file("/spool/mail/news.doc", "About news\n");
  EXPECT_EQ(say("a joe"), "You have 1 message  -  1 new.\n");
  EXPECT_THAT(say("a"), StartsWith("Current message area is: joe\n\nAvailable areas are:\n\njoe       \n"
                                   "news      nts.east  \n\nType AF"));
  EXPECT_EQ(say("a ann"), "No such message area: ann\n");
  // A name that leads out of the mail directory gets the same answer as an area without
  // information.
  EXPECT_EQ(say("af ../../ftpusers"), "No additional info found.\n");
  EXPECT_EQ(say("a nts/east"), "nts.east: 0 messages.\n");  // its directory does not exist
  // The information is shown on the first visit and not on the second.
  EXPECT_EQ(say("a news"), "About news\n\nType   AF news   to see this info again.\nnews: 0 messages.\n");
  EXPECT_EQ(say("a news"), "news: 0 messages.\n");

  // A sysop may open an area that others are told does not exist, but a pattern is still no area
  // name.
  user->privileges = privilege::sysop;
  EXPECT_EQ(say("a ann"), "ann: 0 messages.\n");
  EXPECT_EQ(say("a an*"), "No such message area: an*\n");
}

TEST_F(MessagesTest, ListingSelects) {
  deliver_many("news", 1, 8);
  deliver("news", 9, "From: 2e0abc%far.bbs@gw.test\nTo: all\nX-BBS-Msg-Type: T\n");
  deliver("news", 10, "X-BBS-Hold: yes\n");
  // Holds the last message each user has read. The line for joe is found in spite of its capitals
  // and is not confused with joe_, so 10 - 7 = 3 messages are new and the listing starts at 8.
  write_file("/spool/mail/news.usr", "joe_ 1\nJOE 7\n");
  EXPECT_EQ(say("a news"), "news: 10 messages  -  3 new.\n");
  EXPECT_THAT(say("l"), StartsWith("Mail area: news\n10 messages  -  3 new\n\n"
                                   "St.  #  TO            FROM     DATE   SIZE SUBJECT\n"
                                   "> N   8 joe           ann      Dec  5  "));

  // A bare l shows the new messages, and ll 2 the last two. lm leaves out 9, which is addressed to
  // all, and in la 9 99 the end is cut back to 10.
  const std::pair<const char*, std::vector<int>> cases[] = {
      {"l", {8, 9, 10}},        {"l 2 4", {2, 3, 4}}, {"ll 2", {9, 10}}, {"l< 2e0abc", {9}},
      {"l> all", {9}},          {"lt", {9}},          {"lh", {10}},      {"lm", {8, 10}},
      {"ls 3 4 topic", {3, 4}}, {"la 9 99", {9, 10}},
  };
  for (const auto& [command, positions] : cases) EXPECT_EQ(listed(say(command)), positions) << command;
  EXPECT_THAT(say("la 12"), EndsWith("Invalid range.\n"));
  EXPECT_THAT(say("l 12"), EndsWith("None to list.\n"));
  EXPECT_THAT(say("ls nothing"), EndsWith("No messages\n"));
  EXPECT_EQ(say("l>"), "Search criterium needed!\n");

  say("a joe");
  // Listing up to message 10 has moved the mark, which is written on leaving; the line of the
  // other user is kept.
  EXPECT_EQ(read_file("/spool/mail/news.usr"), crlf("joe_ 1\njoe 10\n"));
}

TEST_F(MessagesTest, PagingByLineAndByKey) {
  deliver_many("joe", 1, 9);
  say("a joe");
  user->lines_per_page = 3;
  // The empty line asks for more and the no stops the listing.
  const std::string paged = say("l", "\nno\n");
  EXPECT_THAT(paged, HasSubstr("More(N=no)? St.  #"));
  EXPECT_THAT(listed(paged), ElementsAre(1, 2, 3, 4));

  // The client's answers to the negotiation are no keys.
  user->telnet = true;
  const std::string keyed = say("l", "\xff\xfd\x01\xff\xfa\x22\x01\x06\xff\xf0\nq");
  // With the negotiation taken out, two keys remain: the line feed goes on and q stops, which is
  // why Topic 3 appears and Topic 4 does not.
  EXPECT_THAT(keyed, HasSubstr("--more--\xff\xfb\x01\xff\xfb\x03\b\b"));
  EXPECT_THAT(keyed, HasSubstr("Topic 3"));
  EXPECT_THAT(keyed, Not(HasSubstr("Topic 4")));
}

TEST_F(MessagesTest, ReadingShowsWhatAPersonWants) {
  // The From here follows 255 characters of the same line, so it must neither start a new message
  // nor be altered.
  const std::string long_line = std::string(255, 'x') + "From here\n";
  deliver("joe", 1, "Cc: bob,\n eve\nSender: robot\n", "R:1 @:NEAR.EU #:1\nR:2 7@FAR\n\nHello\n" + long_line);
  deliver("joe", 2, "X-BBS-Hold: yes\n");
  deliver("joe", 3);
  say("a joe");
  // An empty command reads the next message. The two R: lines are shown as one path, and the
  // Sender header is left out.
  EXPECT_EQ(say(""),
            "Message #1 \nDate: Fri, 05 Dec 1997 12:00:00 UTC\nFrom: ann@gw.test\nTo: joe\nSubject: Topic 1\n"
            "Cc: bob,\n eve\n\nPath: NEAR!FAR\n\nHello\n" +
                long_line + "\n");
  // The held message is refused, yet the position moves past it, so the next empty command gives
  // message 3.
  EXPECT_EQ(say(""), "Msg 2:Permission denied.\n");
  EXPECT_THAT(say(""), StartsWith("Message #3 \n"));
  EXPECT_EQ(say(""), "Last message\n");
  EXPECT_THAT(say("v 1"), StartsWith("Message #1 \nFrom ann today\nReceived: "));
  // A backward range is reported by its end, and message 1 is not shown although its number is
  // good.
  EXPECT_EQ(say("r 5-3 0 1"), "Invalid Message number 3\nInvalid Message number 0\n");
  EXPECT_EQ(say("r"), "Usage: Read/Verbose #\n");
  user->privileges = privilege::no_read;
  EXPECT_EQ(say("1"), "Permission denied.\n");

  // Messages 1 and 3 were read, so the held one is the one still new.
  EXPECT_EQ(say("a joe"), "You have 3 messages  -  1 new.\n");
  EXPECT_THAT(text("joe"), HasSubstr("Sender: robot\r\nStatus: R\r\n\r\n"));
  expect_in_step("joe");
}

TEST_F(MessagesTest, KillingTakesEffectOnLeaving) {
  deliver_many("joe", 1, 4);
  deliver("news", 5);
  say("a joe");
  // The range stops with one complaint at the first number past the end instead of trying two
  // thousand million of them.
  EXPECT_EQ(say("k 3-2000000000"), "Msg 3 Killed.\nMsg 4 Killed.\nInvalid Message number 5\n");
  EXPECT_EQ(say("ku 4"), "Msg 4 Un-Killed.\n");
  // Killing sets a mark that can still be taken back; the file shrinks when the user moves to
  // another area.
  EXPECT_THAT(numbers("joe"), ElementsAre(1, 2, 3, 4));
  say("a news");
  EXPECT_THAT(numbers("joe"), ElementsAre(1, 2, 4));
  EXPECT_EQ(say("k 1"), "Permission denied.\n");

  EXPECT_EQ(new_mail_count(*user), 0);
  deliver("joe", 6);
  EXPECT_EQ(new_mail_count(*user), 1);
  say("a joe");
  EXPECT_EQ(say("ka"), "4 messages killed!\n");
  EXPECT_TRUE(close_area(*user));
  // An area that loses its last message loses its file too.
  EXPECT_FALSE(file_exists("/spool/mail/joe.txt"));
}

TEST_F(MessagesTest, MarksFollowTheirMessagesWhileOthersWorkOnTheArea) {
  deliver_many("joe", 1, 3);
  say("a joe");
  say("r 3");
  say("k 2");

  // The text ends up as long as it was.
  Owned<mbox_session> other = log_in("joe");
  // Makes say() act for a second session of the same user. It removes message 1 from the file
  // while the first session still holds a mark on 2 and stands at 3.
  std::swap(user, other);
  say("a joe");
  say("k 1");
  close_area(*user);
  std::swap(user, other);
  deliver("joe", 4);

  EXPECT_THAT(say("l"), HasSubstr("Topic 4"));
  // Message 3 has become the second in the file, and the position has moved with it.
  EXPECT_EQ(user->area.current, 2);
  // Arrives after the last look at the area, so closing has to carry it over while it drops
  // message 2.
  deliver("joe", 5);
  EXPECT_TRUE(close_area(*user));
  EXPECT_THAT(numbers("joe"), ElementsAre(3, 4, 5));
  expect_in_step("joe");
}

TEST_F(MessagesTest, AFullDiskOrABusyAreaLosesNothing) {
  deliver_many("joe", 1, 2);
  deliver("news", 3);
  write_file("/spool/mail/news.usr", "ann 5\njoe 0\n");
  const std::string before = text("joe");
  say("a joe");
  say("k 1");
  // With room for 20 bytes neither the shortened area nor the new last-read list can be written,
  // and the old files must survive whole.
  pc::fail_writes_after(20);
  say("a news");
  say("r 1");
  write_last_read(*user);
  pc::fail_writes_after(std::nullopt);
  EXPECT_EQ(text("joe"), before);
  EXPECT_EQ(read_file("/spool/mail/news.usr"), "ann 5\njoe 0\n");

  say("a joe");
  // Held to the end of the test. The session answers y and is asked again, then n, and goes on
  // without the area.
  const AreaLock busy = lock_area("joe");
  EXPECT_EQ(say("l", "y\nn\n"),
            "Mail file is busy. Retry? (y/n)Mail file is busy. Retry? (y/n)No messages\n");
}

TEST_F(MessagesTest, ALargeAreaIsReadThroughItsIndex) {
  {
    // The lock has to be released before the session opens the area, hence the inner block; the
    // appender is declared after it and so is destroyed first.
    const AreaLock lock = lock_area("joe");
    AreaAppender out(lock);
    for (int number = 1; number <= 5000; ++number) {
      out.begin_message("From ann today");
      out.write(mail(number, "To: joe\n", strprintf("text %d\n", number)));
    }
    ASSERT_TRUE(out.commit());
  }
  // Anything that scanned the text would now find one message only.
  const index_record wanted = records("joe")[4321];
  std::string content = text("joe");
  // Wipes what stands before message 4322, the record at index 4321, but for the byte just ahead
  // of it. The length stays the same, so the offsets in the index still hold.
  std::fill_n(content.begin(), wanted.offset - 1, '?');
  const std::string index = read_file("/spool/mail/joe.ind");
  write_file("/spool/mail/joe.txt", content);
  // Written back after the text, so the index is not the older of the two files.
  write_file("/spool/mail/joe.ind", index);

  EXPECT_EQ(say("a joe"), "You have 5000 messages  -  5000 new.\n");
  EXPECT_EQ(say("4322"), "Message #4322 \nTo: joe\n\ntext 4322\n\n");
}

TEST_F(MessagesTest, SysopMovesAndCopies) {
  user->privileges = privilege::sysop;
  deliver_many("joe", 1, 3);
  say("a joe");
  // The bad numbers are reported before anything moves. Of 2-9 just 2 is taken because 9 does not
  // exist, which leaves message 3 for the steps below.
  EXPECT_EQ(say("mm 1 7 2-9 news"),
            "Invalid Message number 7\nInvalid Message number 9\nMessage 1 moved...\nMessage 2 moved...\n");
  EXPECT_EQ(say("mc 3 ann", "n\n"), "ann is not a public area... Are you sure? Move(N=No)?Aborted.\n");
  // A target that begins with a slash is a file and needs no confirmation.
  EXPECT_EQ(say("mc 3 /saved"), "Message 3 copied...\n");
  EXPECT_THAT(read_file("/saved"), HasSubstr("Topic 3"));

  const std::string before = text("news");
  // A copy cut short after 40 bytes must be undone in news, and message 3 must not be marked as
  // moved, as the check on joe after closing shows.
  pc::fail_writes_after(40);
  EXPECT_EQ(say("mm 3 news"), "Can't open/seek '/spool/mail/news.txt'\n");
  pc::fail_writes_after(std::nullopt);
  EXPECT_EQ(text("news"), before);

  close_area(*user);
  EXPECT_THAT(numbers("joe"), ElementsAre(3));
  EXPECT_THAT(numbers("news"), ElementsAre(1, 2));
}

TEST(SendArguments, Syntax) {
  // Joins the three parts with bars so that one string shows where each piece of the line went.
  const auto parse = [](std::string_view line) {
    const auto draft = parse_send_arguments(split_words(line, " "));
    return draft ? draft->recipient + "|" + draft->sender + "|" + draft->bid : "error";
  };
  // Blanks around @, < and $ make no difference. After the $ the word is taken as it stands, so
  // 1<@ keeps its signs, and a further word is ignored.
  for (const char* line : {"a@b<c@d$1<@", "a @ b < c@d $ 1<@ more", "a@ b <c@d $1<@"}) {
    EXPECT_EQ(parse(line), "a@b|c@d|1<@") << line;
  }
  // Splitting is on blanks alone, so a line break stays inside a word and has to be refused: job
  // files and headers hold one item a line, and a break would add another.
  for (const char* line : {"", "@ b", "a b", "a <", "a $", "a@b@c", "a@b c", "a < c < d", "a @ < c",
                           "a < c d", "a\nb", "a < c\rd", "a $1\n2"}) {
    EXPECT_EQ(parse(line), "error") << line;
  }
}

class SendTest : public MessagesTest {
 protected:
  /// A file of each queued job, which is then removed.
  std::vector<std::string> take_jobs(const std::string& extension) const {
    std::vector<std::string> contents;
    for (const pc::FileInfo& file : pc::find_files("/spool/mqueue/*." + extension)) {
      contents.push_back(read_file("/spool/mqueue/" + file.name));
      std::erase(contents.back(), '\r');
      pc::remove_file("/spool/mqueue/" + file.name);
    }
    return contents;
  }
};

TEST_F(SendTest, AUserSendsWithCopies) {
  // Without this a user may not write to other people, as the refusals further down show.
  station.third_party = true;
  write_file("/spool/names.dat", "# joe Nobody\nJOE  Joe Bloggs\n");
  write_file("/spool/signatur/joe.sig", "73");
  // After 127 characters the line is broken, so /ex starts a line in the stored text. It must not
  // end the message, because the user did not type it in the first column.
  const std::string broken = std::string(127, 'x');
  EXPECT_EQ(say("sc ann @ 10.0.0.9", "bob, eve\nHello\n" + broken + "/ex\nlast\x1a\ny\n"),
            "Cc: Subject:\nEnter message.  End with /EX or ^Z in first column (^A aborts):\n"
            "Send(N=no)?Msg queued\n");
  // There is one job for each destination host. bob and eve are on this node and share a job,
  // while ann has her own.
  EXPECT_THAT(take_jobs("wrk"),
              ElementsAre("gw.test\njoe@gw.test\neve\nbob\n", "10.0.0.9\njoe@gw.test\nann@10.0.0.9\n"));
  EXPECT_THAT(take_jobs("txt").at(1),
              EndsWith("@gw.test>\nFrom: Joe Bloggs <joe@gw.test>\nTo: ann@10.0.0.9\nCc: bob, eve\n"
                       "Subject: Hello\nX-BBS-Msg-Type: P\n\n" +
                       broken + "\n/ex\nlast\n73\n"));
  // Queueing sets the timer to go off in about 5 seconds although its regular interval is zero, so
  // new mail leaves even when no periodic run is set.
  EXPECT_NEAR(timer_read_ms(smtp_queue_timer()), 5000, 120);
  EXPECT_EQ(timer_duration_ms(smtp_queue_timer()), 0u);
}

TEST_F(SendTest, ReplyAndForward) {
  station.third_party = true;
  mailbox_settings.sendquery = false;
  say("a joe");
  EXPECT_EQ(say("sf bob"), "No messages\n");
  deliver("joe", 1, "Reply-To: club@gw.test\nCc: joe@gw.test, eve\n");
  deliver("joe", 2, "X-BBS-Hold: yes\n");
  EXPECT_EQ(say("sr 3"), "Invalid Message number 3\nCan not reply\n");

  // The answer goes to the Reply-To address, shortened to club since the host is this node. joe is
  // dropped from the copies because he is the one replying, which leaves eve.
  EXPECT_THAT(say("sr", "Yes\n/EX\n"), StartsWith("Cc: eve\nSubject: Re: Topic 1\nEnter"));
  EXPECT_THAT(take_jobs("wrk"), ElementsAre("gw.test\njoe@gw.test\nclub\neve\n"));
  EXPECT_THAT(take_jobs("txt").at(0), EndsWith("In-Reply-To: your message of Fri Dec  5 12:00:00 1997\n"
                                               "             <1@gw.test>\n\nYes\n"));

  EXPECT_EQ(say("sf bob", "Look\n"), "Subject:\nMsg queued\n");
  EXPECT_THAT(take_jobs("txt").at(0), HasSubstr("Look\n\n----- Forwarded message -----\n\nDate: "));
  user->area.current = 2;
  // A held message can be forwarded no more than it can be read.
  EXPECT_EQ(say("sf bob"), "Permission denied.\n");
}

TEST_F(SendTest, RefusalsQueueNothing) {
  write_file("/spool/rewrite", "spam refuse\n");
  store_bid("12_far");
  // A person is told in sentences, partly after a prompt, and a BBS gets NO with a reason at once.
  // The bid 12_FAR matches the stored 12_far in any case, and 7_gw was never stored but bears this
  // node's own name and so counts as known.
  const struct {
    bool bbs;
    uint32_t privileges;
    const char* command;
    const char* input;
    const char* answer;
  } cases[] = {
      {false, 0, "sx sysop", "", "S command syntax error.\n"},
      {false, 0, "s ann", "", "Third Party mail is not permitted.\n"},
      {false, 0, "sc sysop", "ann\n", "Cc: Third Party mail is not permitted.\n"},
      {false, privilege::no_send, "sc sysop", "news\n", "Cc: Sorry, only mail to 'sysop' allowed!\n"},
      {false, 0, "s gw", "Hi\ntext\n\x01\n", "aborts):\nMsg aborted\n"},
      {false, 0, "s news", "Hi\n/ex\nn\n", "Send(N=no)?Msg aborted\n"},
      {true, 0, "sp \"news\\nann\"", "", "NO - syntax error\n"},
      {true, privilege::no_send, "sp news", "", "NO - permission denied\n"},
      {true, 0, "sb news", "", "NO - No BID!\n"},
      {true, 0, "sb news $12_FAR", "", "NO - Already have 12_far\n"},
      {true, 0, "sb news $7_gw", "", "NO - Already have 7_gw\n"},
      {true, 0, "sp spam", "", "NO - refused\n"},
      {true, privilege::sysop, "sp a*b", "", "NO - bad address\n"},
  };
  for (const auto& refusal : cases) {
    user->flags.bbs = refusal.bbs;
    user->privileges = refusal.privileges;
    EXPECT_THAT(say(refusal.command, refusal.input), EndsWith(refusal.answer)) << refusal.command;
  }
  // Looked at once after all the cases, so a job from any of them would show.
  EXPECT_THAT(take_jobs("txt"), IsEmpty());
}

TEST_F(SendTest, ABbsIsCutOffWhenItsMessageCannotBeKept) {
  user->flags.bbs = true;
  EXPECT_EQ(say("sb news < ann $5_far", "Hi\ntext\n/EX\n"), "OK\n");
  EXPECT_EQ(result, 0);
  // The sending BBS is worked into the sender, ann at joe becoming ann%joe, so that an answer can
  // find its way back through it.
  EXPECT_THAT(take_jobs("wrk"), ElementsAre("gw.test\nann%joe@gw.test\nnews\n"));
  EXPECT_THAT(take_jobs("txt").at(0), HasSubstr("Message-Id: <5_far@joe.bbs>\nFrom: ann%joe.bbs@gw.test\n"));

  pc::fail_writes_after(50);
  EXPECT_EQ(say("sb news < ann $6_far", "Hi\ntext\n/EX\n"), "OK\n");
  // The OK went out before the text arrived, so a failure to store it can no longer be answered
  // with NO; leaving the session is the sign that the message was not taken.
  EXPECT_EQ(result, mbox_result::leave);
  EXPECT_THAT(take_jobs("wrk"), IsEmpty());
}

TEST_F(MessagesTest, MailForBeaconNamesPrivateAreasWithNewMail) {
  run("ax25 mycall N0AAA");
  // Of the three interfaces one should send: ax1 has the beacon flag cleared, and sl0 has it set
  // but is not AX.25.
  attach_test_iface("ax0", "AX25", 0);
  attach_test_iface("ax1", "AX25", 0).flags &= ~iface_flag::mail_beacon;
  attach_test_iface("sl0", "None", 0).flags |= iface_flag::mail_beacon;
  run("mbox mailfor 600");
  EXPECT_THAT(sent, IsEmpty());

  for (const char* area : {"ann", "joe", "news", "sysop"}) deliver(area, 1);
  // Mail that has been read does not put bob in the beacon.
  deliver("bob", 2, "Status: R\n");
  // One bad name does not spoil the command, as sysop is still excluded from the beacon below.
  EXPECT_EQ(run("mbox mailfor exclude SYSOP ninechars"), "Invalid: ninechars\n");
  run("mbox mailfor watch sysop bob");
  // One second past the interval of 600, so exactly one beacon is due.
  pass_ms(601'000);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_THAT(std::string(sent[0].bytes.begin(), sent[0].bytes.end()), EndsWith("\x03\xf0Mail for: ann joe"));
  EXPECT_TRUE(ax25_addr_equal(callsign_of(Bytes(sent[0].bytes).first(callsign_length)), mail_call));
  // Of the two watched areas sysop has new mail and bob has none. Being excluded from the beacon
  // does not keep an area from being watched.
  EXPECT_EQ(status_counts.new_mail, 1);
  EXPECT_THAT(run("mbox mailfor"), EndsWith("/600\nMail for: ann joe\n"));
}

}  // namespace
}  // namespace zorv
