/*
 * Drives the mail area commands of a mailbox on real mail files: entering, listing, reading,
 * killing and preparing a reply. The fixture holds one mailbox_session-like record that the
 * handlers share, so a test reads as a user's visit: write the mail file, enter the area, run
 * commands, then call mail_area_update to leave it. Read and kill marks live in the record until
 * that last call rewrites the file under a lock. Several tests change the file, hold the lock or
 * kill the rewriting process in between, and check that no mail is lost.
 */
#include "mirt/services/areas/areas.h"

#include <gmock/gmock.h>

#include "mirt/kernel/core/process.h"
#include "mirt/kernel/files/paths.h"
#include "mirt/services/mailbox/mailbox.h"
#include "mirt/services/store/store.h"
#include "platform/screen.h"
#include "tests/unit/mirt/kernel/socket/socket_test.h"

namespace mirt {
namespace {

using testing::HasSubstr;

// Any extra headers must end in a newline, since the next newline written is the blank line that
// ends the headers. The separator is the text after "From " on the first line, which sets one
// message apart from the next.
std::string message(const std::string& separator, const std::string& from, const std::string& subject,
                    const std::string& extra = "", const std::string& body = "text\n") {
  return "From " + separator + "\nFrom: " + from +
         "\nDate: Fri, 05 Dec 97 12:00:00 UTC\nSubject: " + subject + "\n" + extra + "\n" + body;
}

/// One mailbox user, the test's own process, in front of the mail directory.
class AreaTest : public SocketTest {
 protected:
  // The newline set as end of line on both sockets lets the expected output be written with plain
  // "\n". The kind is AX.25 here; the paging test changes it to telnet.
  AreaTest() {
    record_.name = "alice";
    record_.permissions = 7;
    record_.socket = input_;
    record_.kind = mbox_kind_ax25;
    sock_set_eol(input_, "\n");
    sock_set_eol(current_process->output, "\n");
    write_file("spool/areas", "ham  Amateur radio\n*dx* far away\n");
  }
  // The limit is global and one test lowers it, so it is put back for the tests that follow.
  ~AreaTest() override { mbox_max_messages = 200; }

  // Calls the handler directly, without a command parser, so words must begin with the command's
  // own name.
  int run(int (*handler)(Args, mbox_session*), std::vector<std::string> words) {
    return handler(words, &record_);
  }
  /// A mail file as its text reads, without the drive's carriage returns.
  std::string text_of(const std::string& path) const {
    std::string text = read_file(path);
    std::erase(text, '\r');
    return text;
  }
  void enter(const std::string& name) { run(mbox_area_command, {"area", name}); }

  const Socket input_ = local();
  mbox_session record_;
};

// The three differ in what the area code looks at: the first is new, the second was already read
// according to its Status line, and the third is marked as a bulletin.
const std::string three = message("a Fri Dec  5 12:00:00 1997", "a@x", "one") +
                          message("b Fri Dec  5 12:00:00 1997", "b@y", "two", "Status: RO\n") +
                          message("c Fri Dec  5 12:00:00 1997", "c@z", "three", "X-BBS-Msg-Type: B\n");

TEST_F(AreaTest, EnteringListingAndTheTypeLetterRanges) {
  write_file("spool/mail/alice.txt", three);
  enter("alice");
  EXPECT_EQ(take_output(), "You have 3 messages - 2 new\n\n");
  EXPECT_EQ(record_.area_label, "ALICE");
  EXPECT_EQ(record_.current_message, 1);

  // The type letter is set in the record beforehand, because the handler takes it from there and
  // not from its words.
  const auto list = [&](char type, std::vector<std::string> words) {
    record_.type_letter = type;
    words.insert(words.begin(), "l");
    run(area_list_command, words);
    return take_output();
  };
  const std::string heading = "Area alice: 3 messages - 2 new\n";
  const std::string line1 = "> N  1 a@x                         05 Dec 12:00     95 one\n";
  // The sizes leave the Status line out. Message 1 has 32 + 10 + 34 + 13 bytes of headers, a blank
  // line and 5 of text, 95 in all; message 2 would be 106 with its 11-byte Status line. Message 3
  // gains 2 for the longer subject and 18 for its type line, giving 115.
  const std::string line2 = "  Y  2 b@y                         05 Dec 12:00     95 two\n";
  const std::string line3 = "  N  3 c@z                         05 Dec 12:00    115 three\n";
  EXPECT_EQ(list(' ', {}), heading + line1 + line2 + line3);
  EXPECT_EQ(list(' ', {"3", "1"}), heading + line3);
  EXPECT_EQ(list(' ', {"50"}), heading);
  // With the letter L the listing is taken from the end: no number gives the last message, and 2
  // gives the last two.
  EXPECT_EQ(list('L', {}), heading + line3);
  EXPECT_EQ(list('L', {"2"}), heading + line2 + line3);
  EXPECT_EQ(list('B', {}), heading + line3);

  enter("nowhere");
  EXPECT_EQ(take_output(), "No such area: nowhere\n");
  // A name that is refused leaves the user in the area entered before.
  EXPECT_EQ(record_.area, "alice");
  enter("../alice");
  EXPECT_EQ(take_output(), "No such area: ../alice\n");
}

TEST_F(AreaTest, ReadShowsTheChosenHeadersAndOnePathAndEnterWalksOn) {
  write_file("spool/mail/alice.txt",
             message("a x", "a@x", "one", "Received: by me\nTo: alice\n",
                     "R:971205/1200z @:N1AAA.#NE.USA\nR:971205/1200z @N2BBB\nR:971205 @:N3CCC\nbody\n") +
                 message("b x", "b@x", "two"));
  enter("alice");
  take_output();
  // The empty word stands for a bare Enter. The first one shows the current message, 1, and does
  // not skip to 2; once the last message has been shown, another Enter says so.
  run(mbox_read_next_command, {""});
  // The Received line is left out, and the three R: lines shrink to one Path line. Each station is
  // cut at its first dot, as in N1AAA.#NE.USA, and is found with or without the colon after the @.
  EXPECT_EQ(take_output(),
            "Msg #1\nFrom: a@x\nDate: Fri, 05 Dec 97 12:00:00 UTC\nSubject: one\nTo: alice\n"
            "Path: N1AAA!N2BBB!N3CCC\nbody\n");
  run(mbox_read_next_command, {""});
  EXPECT_THAT(take_output(), testing::StartsWith("Msg #2\nFrom: b@x\n"));
  run(mbox_read_next_command, {""});
  EXPECT_EQ(take_output(), "Last message\n");
  run(area_read_command, {"v", "2"});
  EXPECT_EQ(take_output(), "Msg #2\n" + message("b x", "b@x", "two"));
  run(area_read_command, {"r", "9", "1"});
  // The bad number ends the command: message 1, named after it, is not shown.
  EXPECT_EQ(take_output(), "Invalid Msg# 9\n");
}

TEST_F(AreaTest, ReadShowsLinesOfEightyCharactersAndCutsLongerOnes) {
  const std::string full(80, 'a');
  const std::string longer(85, 'b');
  write_file("spool/mail/alice.txt", message("a x", "a@x", "one", "", full + "\n" + longer + "\n\tx\n"));
  enter("alice");
  take_output();
  run(area_read_command, {"r", "1"});
  // The line of 80 gets no extra break, the line of 85 is split into 80 and 5, and the tab becomes
  // eight spaces.
  EXPECT_THAT(take_output(),
              testing::EndsWith("\n\n" + full + "\n" + longer.substr(0, 80) + "\nbbbbb\n        x\n"));
}

TEST_F(AreaTest, ReadPagesATelnetUserAndEnterShowsOneLineMoreAndQStops) {
  std::string body;
  for (int i = 1; i <= 80; ++i) body += "line " + std::to_string(i) + "\n";
  write_file("spool/mail/alice.txt", message("a x", "a@x", "long", "", body));
  enter("alice");
  take_output();
  mbox_more = true;
  record_.kind = mbox_kind_telnet;
  // The read waits for a key at the prompt, so it runs in a process of its own while the test goes
  // on to look at the output and send the key. The weak pointer becomes null when that process
  // ends, which is how the test sees it finish.
  const Weak<process_record> user = proc_create("user", 2048, [&] {
    const Redirection redirection(input_, current_process->output);
    run(area_read_command, {"r", "1"});
  });
  const std::string prompt = "SPACE for next page, Q to quit ";
  std::string shown;
  // Output is collected across calls, since the prompt may arrive in pieces.
  ASSERT_TRUE(pass_until([&] { return (shown += take_output()).find(prompt) != shown.npos; }));
  // The header's three lines and the line that ends it fill the page before the body does.
  const int page = pc::screen_size().rows - 5;
  const std::string first_page = shown.substr(0, shown.find(prompt));
  EXPECT_EQ(std::count(first_page.begin(), first_page.end(), '\n'), 1 + page);
  EXPECT_THAT(first_page, testing::EndsWith("\nline " + std::to_string(page - 4) + "\n"));
  send(input_, "\r");
  shown.clear();
  ASSERT_TRUE(pass_until([&] { return (shown += take_output()).find(prompt) != shown.npos; }));
  // The leading bytes are the telnet command IAC WONT ECHO, sent once the key has been read.
  EXPECT_THAT(shown, HasSubstr("\xff\xfc\x01line " + std::to_string(page - 3) + "\n" + prompt));
  send(input_, "q");
  EXPECT_TRUE(pass_until([&] { return !user; }));
  EXPECT_THAT(take_output(), testing::Not(HasSubstr("line")));
  mbox_more = false;
}

TEST_F(AreaTest, KillsAndReadMarksAreWrittenWhenTheAreaIsLeft) {
  write_file("spool/mail/alice.txt", three);
  enter("alice");
  // There is no message 7, but the kill of message 2 before it still holds.
  run(area_kill_command, {"k", "2", "7"});
  run(area_read_command, {"r", "1"});
  take_output();
  EXPECT_EQ(mail_area_update(record_), 0);
  EXPECT_EQ(text_of("spool/mail/alice.txt"),
            message("a Fri Dec  5 12:00:00 1997", "a@x", "one", "Status: R\n") +
                message("c Fri Dec  5 12:00:00 1997", "c@z", "three", "X-BBS-Msg-Type: B\n"));
  EXPECT_FALSE(record_.area_copy);
  EXPECT_FALSE(file_exists("spool/mail/alice.lck"));

  enter("alice");
  run(area_kill_command, {"k", "1", "2"});
  // The numbers are given out anew on entry, so the former message 3 is now 2.
  EXPECT_EQ(take_output(), "You have 2 messages - 1 new\n\nMsg# 1 killed\nMsg# 2 killed\n");
  EXPECT_EQ(mail_area_update(record_), 0);
  // When no message is left the file is removed, not kept empty.
  EXPECT_FALSE(file_exists("spool/mail/alice.txt"));
}

TEST_F(AreaTest, PublicAreasKeepTheirFileAndKillsNeedTheRight) {
  write_file("spool/mail/ham.txt", three);
  enter("HAM");
  EXPECT_EQ(take_output(), "Area HAM: 3 messages\n");
  run(area_read_command, {"r", "1", "3"});
  EXPECT_EQ(run(area_kill_command, {"k", "1"}), 0);  // permission 4
  take_output();
  EXPECT_EQ(mail_area_update(record_), 0);
  // No read marks in a public area.
  const std::string rest = message("b Fri Dec  5 12:00:00 1997", "b@y", "two") +
                           message("c Fri Dec  5 12:00:00 1997", "c@z", "three", "X-BBS-Msg-Type: B\n");
  // Message b loses the Status line it came with, and c, though read here, gains none.
  EXPECT_EQ(text_of("spool/mail/ham.txt"), rest);

  record_.permissions = 0;
  enter("ham");
  take_output();
  run(area_read_command, {"r", "1"});
  EXPECT_EQ(run(area_kill_command, {"k", "2"}), -3);
  take_output();
  const std::string before = read_file("spool/mail/ham.txt");
  mail_area_update(record_);
  // Compared with the raw file, carriage returns included, since nothing was killed and the area
  // must stay as it was.
  EXPECT_EQ(read_file("spool/mail/ham.txt"), before);
}

TEST_F(AreaTest, AGuestIsRefusedAnAreaThatIsNotPublic) {
  write_file("spool/mail/alice.txt", three);
  record_.guest = guest_any_password;
  enter("alice");
  take_output();
  // The refusal comes as the result -3 alone; the output must stay empty.
  for (auto handler : {area_list_command, area_read_command, area_kill_command, mbox_read_next_command})
    EXPECT_EQ(run(handler, {"x", "1"}), -3);
  EXPECT_EQ(take_output(), "");
  mail_area_update(record_);
  EXPECT_EQ(text_of("spool/mail/alice.txt"), three);
}

TEST_F(AreaTest, MarksFollowTheirMessagesThroughRewritesByOthers) {
  write_file("spool/mail/alice.txt", three);
  enter("alice");
  run(area_read_command, {"r", "3"});
  run(area_kill_command, {"k", "2"});
  take_output();
  // Another process removed message 1, then mail came.
  const std::string fresh = message("d Fri Dec  5 12:01:00 1997", "d@w", "four");
  // The search finds the separator of message b, not its "From: b@y" header, which has a colon.
  // The file now holds b, c and d, so the old numbers 2 and 3 have become 1 and 2.
  write_file("spool/mail/alice.txt", three.substr(three.find("From b")) + fresh);
  EXPECT_EQ(area_rescan(record_), 0);
  ASSERT_EQ(record_.message_count, 3);
  EXPECT_EQ(record_.message_list[1].flags, message_read | message_killed);  // b: its Status and the kill
  EXPECT_EQ(record_.message_list[2].flags, message_read);                   // c, read here
  EXPECT_EQ(record_.message_list[3].flags, 0);
  // The current message was 3, the one just read, and follows it to its new place.
  EXPECT_EQ(record_.current_message, 2);
  EXPECT_TRUE(record_.modified);

  // Mail that comes after the last rescan is kept by the rewrite.
  const std::string later = message("e Fri Dec  5 12:02:00 1997", "e@v", "five");
  write_file("spool/mail/alice.txt", text_of("spool/mail/alice.txt") + later);
  EXPECT_EQ(mail_area_update(record_), 0);
  EXPECT_EQ(text_of("spool/mail/alice.txt"),
            message("c Fri Dec  5 12:00:00 1997", "c@z", "three", "X-BBS-Msg-Type: B\nStatus: R\n") + fresh +
                later);
}

TEST_F(AreaTest, LongLinesStayWholeAndAFullAreaIsRefused) {
  // If the reader cut lines after 255 characters, the rest would begin with "From " and pass for a
  // separator; the count of 2 shows that it does not. The kill forces a rewrite, in which the line
  // of 300 must stay unbroken.
  const std::string body = std::string(255, 'x') + "From here on\n" + std::string(300, 'y') + "\n";
  write_file("spool/mail/alice.txt", message("a x", "a@x", "one", "", body) + message("b x", "b@x", "two"));
  enter("alice");
  take_output();
  EXPECT_EQ(record_.message_count, 2);
  run(area_kill_command, {"k", "2"});
  take_output();
  EXPECT_EQ(mail_area_update(record_), 0);
  EXPECT_EQ(text_of("spool/mail/alice.txt"), message("a x", "a@x", "one", "", body));

  write_file("spool/mail/alice.txt", three);
  mbox_max_messages = 2;
  enter("alice");
  EXPECT_EQ(take_output(), "Mailarea full - pse mail to sysop\n");
  EXPECT_FALSE(record_.area_copy);
  EXPECT_EQ(text_of("spool/mail/alice.txt"), three);

  // Mail that fills the area while the user is in it: leaving rewrites nothing and drops the marks.
  mbox_max_messages = 3;
  enter("alice");
  run(area_kill_command, {"k", "1"});
  take_output();
  const std::string fourth = message("d x", "d@w", "four");
  write_file("spool/mail/alice.txt", three + fourth);
  // Three messages are still within the limit of 3, so the area could be entered; the fourth takes
  // it over, and message 1 survives its kill.
  EXPECT_EQ(mail_area_update(record_), -1);
  EXPECT_EQ(take_output(), "Mailarea full - pse mail to sysop\nError writing mail file\n");
  EXPECT_FALSE(record_.area_copy);
  EXPECT_EQ(text_of("spool/mail/alice.txt"), three + fourth);
  EXPECT_FALSE(file_exists("spool/mail/alice.lck"));
}

TEST_F(AreaTest, ABusyAreaIsAskedAboutOrForAForwardingRecordGivenUp) {
  write_file("spool/mail/alice.txt", three);
  enter("alice");
  run(area_kill_command, {"k", "1"});
  take_output();
  MailLock other = lock_file(node_path(NodePath::mail_spool), "alice");
  ASSERT_TRUE(other);
  int result = 0;
  // The question would block the test's own process, so the update runs in another, with input_ as
  // its keyboard.
  const Weak<process_record> user = proc_create("user", 2048, [&] {
    const Redirection redirection(input_, current_process->output);
    result = mail_area_update(record_);
  });
  std::string shown;
  EXPECT_TRUE(pass_until([&] { return (shown += take_output()).find("Abort or Retry? ") != shown.npos; }));
  send(input_, "a");
  EXPECT_TRUE(pass_until([&] { return !user; }));
  EXPECT_EQ(result, -1);
  EXPECT_THAT(shown, HasSubstr("Mail file is busy, Abort or Retry? \xff\xfb\x01"));
  EXPECT_FALSE(record_.area_copy);

  // Assigning an empty lock gives up the one held.
  other = {};
  enter("alice");
  run(area_kill_command, {"k", "1"});
  take_output();
  other = lock_file(node_path(NodePath::mail_spool), "alice");
  // In this state the update must give up without asking, so it can run in the test's own process.
  record_.state = mbox_state::forward;
  EXPECT_EQ(mail_area_update(record_), -1);
  EXPECT_EQ(take_output(), "");
  EXPECT_EQ(text_of("spool/mail/alice.txt"), three);

  // Nor is a partner mailbox that has logged in and not yet sent its identifier.
  other = {};
  // The file names the user alice as a partner mailbox. The update gets its own process again, and
  // its ending without any key sent shows that no question was asked.
  write_file("bbs.cfg", "alice\n");
  record_.state = mbox_state::cmd;
  enter("alice");
  run(area_kill_command, {"k", "1"});
  take_output();
  other = lock_file(node_path(NodePath::mail_spool), "alice");
  const Weak<process_record> partner = proc_create("partner", 2048, [&] {
    const Redirection redirection(input_, current_process->output);
    result = mail_area_update(record_);
  });
  EXPECT_TRUE(pass_until([&] { return !partner; }));
  EXPECT_EQ(result, -1);
  EXPECT_EQ(take_output(), "");
}

TEST_F(AreaTest, AKilledRewriteLeavesTheFileAndNoLock) {
  std::string many;
  for (int n = 0; n < 20; ++n) many += message("m" + std::to_string(n), "a@x", "s");
  write_file("spool/mail/alice.txt", many);
  enter("alice");
  run(area_kill_command, {"k", "1"});
  take_output();
  const Weak<process_record> victim =
      proc_create("victim", 2048, [record = &record_] { mail_area_update(*record); });
  // Each yield gives the victim a turn. Twenty messages keep it from finishing before it is
  // killed, so message 1 must still be in the file and the lock must be gone.
  proc_yield();
  proc_yield();
  proc_kill(victim.get());
  EXPECT_EQ(text_of("spool/mail/alice.txt"), many);
  EXPECT_FALSE(file_exists("spool/mail/alice.lck"));
}

TEST_F(AreaTest, ReplySetupTakesTheAddressesSubjectAndReference) {
  write_file("spool/mail/alice.txt",
             message("a x", "Bob <b@y>", "Re: hello there", "Message-Id: <1@y>\nCc: c@z (Carol),\n d@w\n") +
                 message("b x", "e@v", "hi", "Reply-To: f@u\n"));
  enter("alice");
  take_output();
  RecipientList cc;
  std::string text;
  EXPECT_EQ(reply_setup(std::vector<std::string>{"sr", "1"}, record_, cc, text), 0);
  EXPECT_EQ(record_.to, "b@y");
  EXPECT_EQ(record_.line, "Re: hello there");
  // The 13 spaces are the width of "In-Reply-To: ", so the message identifier lines up below the
  // text.
  EXPECT_EQ(text,
            "In-Reply-To: your message of Fri, 05 Dec 97 12:00:00 UTC.\n" + std::string(13, ' ') + "<1@y>\n");
  std::vector<std::string> addresses;
  for (const auto& node : cc) addresses.push_back(node->address);
  // The Cc header runs over two lines; the name in parentheses is dropped and both addresses are
  // found.
  EXPECT_THAT(addresses, testing::UnorderedElementsAre("c@z", "d@w"));

  RecipientList none;
  EXPECT_EQ(reply_setup(std::vector<std::string>{"sr", "2"}, record_, none, text), 0);
  // Reply-To takes precedence over the From address e@v. The subject gains a "Re: " here, while
  // the one that already had it was left alone.
  EXPECT_EQ(record_.to, "f@u");
  EXPECT_EQ(record_.line, "Re: hi");
  EXPECT_EQ(reply_setup(std::vector<std::string>{"sr", "x"}, record_, none, text), -1);
  EXPECT_EQ(reply_setup(std::vector<std::string>{"sr", "3"}, record_, none, text), -1);
  EXPECT_EQ(take_output(), "Syntax error: SR <msg_number>\nInvalid Msg# 3\n");
}

TEST(AreaHeaders, KindsAndAddresses) {
  EXPECT_EQ(mail_header_kind("from: x"), header_from);
  EXPECT_EQ(mail_header_kind("X-BBS-Msg-Type: B"), header_bbs_type);
  EXPECT_EQ(mail_header_kind("X-Other: y"), header_unknown);
  // A name containing a space is no header at all and gives -1, while a well-formed but unlisted
  // name gives header_unknown. So does a known name without a space after its colon.
  EXPECT_EQ(mail_header_kind("no header: here"), -1);
  EXPECT_EQ(mail_header_kind("Subject:x"), header_unknown);
  EXPECT_EQ(extract_address("From: (Bob (the) man) bob@x, other", false), "bob@x");
  EXPECT_EQ(extract_address("From: Bob <bob@x>", false), "bob@x");
  // With true the text is taken from its start, without looking for a header name and colon; with
  // false a missing colon yields no address.
  EXPECT_EQ(extract_address("  carol@y\n", true), "carol@y");
  EXPECT_EQ(extract_address("no colon", false), std::nullopt);
}

}  // namespace
}  // namespace mirt
