/*
 * Drives the mail service from outside, by console commands and SMTP lines on port 25, and judges
 * it by its answers and by the files it leaves in the spool. Queued mail is a pair of files in
 * /spool/mqueue, a .txt text and a .wrk job, which are worked on when a test kicks the queue and
 * lets the node's time pass. The server tests play the remote client by hand, while the client
 * tests put a scripted server on the same port and record what the node sends it. Area files, lock
 * files and the rewrite, alias and domain files are the shared state, so they are mostly set up
 * before the step that reads them.
 */
#include <map>

#include "platform/clock.h"
#include "platform/drive.h"
#include "tests/unit/zorv/node_test.h"
#include "zorv/kernel/console/status_line.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/socket/tcp_server.h"
#include "zorv/kernel/text/text.h"
#include "zorv/services/common/dialogue.h"
#include "zorv/services/common/dotted_text.h"
#include "zorv/services/mail/address.h"
#include "zorv/services/store/bid_history.h"
#include "zorv/services/store/index.h"

namespace zorv {
namespace {

using testing::ContainsRegex;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;

constexpr uint32_t loopback = 0x7F000001;

// Two names, gw and here, lead to this node's own address, far leads elsewhere, and the tests use
// lost as a host that cannot be found.
class MailTest : public NodeTest {
 protected:
  MailTest() {
    write_file("/domain.txt", "gw. A 127.0.0.1\nhere. A 127.0.0.1\nfar. A 10.9.9.9\n");
    // The capital is deliberate: greetings and stamps must show Gw as it was set, while addresses
    // such as joe@gW must match it in any case.
    run("hostname Gw");
  }

  // Carriage returns are dropped so that expectations can be written with plain line feeds.
  std::string text_of(const std::string& path) const {
    std::string text = read_file(path);
    std::erase(text, '\r');
    return text;
  }
  std::string area(const std::string& name) const { return text_of("/spool/mail/" + name + ".txt"); }
  // A job counts by its .wrk file, so a .txt left on its own is not seen here.
  static size_t queued_jobs() { return pc::find_files("/spool/mqueue/*.wrk").size(); }

  // The job file holds the destination host, the sender and then one recipient a line, as in
  // "far\nann\nsue@far\n"; an empty second line is an empty sender. The text has a line that
  // begins with a dot and a last line without an end, the two things that SMTP must alter on the
  // wire and still deliver correctly.
  void queue_job(int number, const std::string& job_file) const {
    write_file(strprintf("/spool/mqueue/%d.txt", number), "Subject: news\n\n.dot\nno line end");
    write_file(strprintf("/spool/mqueue/%d.wrk", number), job_file);
  }

  // The kick starts the work, and the 30 seconds let the sessions run before the caller looks at
  // the files.
  void run_queue() {
    run("smtp kick");
    pass_ms(30'000);
  }
};

TEST_F(MailTest, RewritesAddresses) {
  // A rule is a pattern, a replacement and an optional third word that sends the result through
  // the rules again. joe@old becomes joe@mid, which is tried again and becomes joe@new; that rule
  // has no third word, so the rule for *@new is not reached. In a.b.c@x the + takes a and the *
  // takes b.c, so $2 gives b.c, $$ a dollar sign, $9 and $q nothing, and $H the hostname.
  write_file("/spool/rewrite",
             "#* comment\nnoblank\n*@old $1@mid r\n*@mid $1@new\n*@new never\n+.*@x\t$2$$$9$q@$H\n"
             "loop* loop$1 r\ngrow* grow$1$1$1$1 # forever\nspam* refuse\n");
  // Rules that never settle must end in a refusal. loop1 turns into itself, and growth gets longer
  // on each pass, as the th after grow becomes 8 letters and then 32.
  const std::pair<const char*, const char*> cases[] = {
      {"joe@old", "joe@new"}, {"joe@mid", "joe@new"}, {"a.b.c@x", "b.c$@Gw"}, {"loop1", "refuse"},
      {"growth", "refuse"},   {"spammer", "refuse"},  {"noblank", "noblank"},
  };
  for (const auto& [address, rewritten] : cases)
    EXPECT_EQ(run(strprintf("rewrite %s", address)), strprintf("to: %s\n", rewritten));
}

TEST_F(MailTest, ClassifiesAddresses) {
  // The address is taken by value because classify_address changes it in place, and the changed
  // form is part of what is checked.
  const auto classify = [](std::string address) {
    // Indexed by the value of AddressClass, so the order must stay refused, local, remote.
    const char* names[] = {"refused ", "local ", "remote "};
    const AddressClass kind = classify_address(address);
    return names[static_cast<int>(kind)] + address;
  };
  // This node's own host part is removed and a % left behind then acts as the @: joe%far@gw
  // becomes joe%far, then joe@far, which is remote. With @gw nothing remains as a name, so it is
  // refused.
  const std::pair<const char*, const char*> cases[] = {
      {"joe@gW", "local joe"},
      {"club.news@here", "local club.news"},
      {"joe@far", "remote joe@far"},
      {"joe%far@gw", "remote joe@far"},
      {"joe@lost", "refused joe@lost"},
      {"joe%lost", "refused joe@lost"},
      {"!joe", "refused !joe"},
      {"j*e", "refused j*e"},
      {"@gw", "refused "},
  };
  for (const auto& [address, expected] : cases) EXPECT_EQ(classify(address), expected);

  // The verdict on an unknown host depends on the mode. Queue mode takes the address as local with
  // its host still on it, and a gateway makes it remote.
  run("smtp mode q");
  EXPECT_EQ(classify("joe@lost"), "local joe@lost");
  run("smtp mode r");
  run("smtp gateway far");
  EXPECT_EQ(classify("joe@lost"), "remote joe@lost");
}

class SmtpServerTest : public MailTest {
 protected:
  SmtpServerTest() {
    run("start smtp");
    client = connect();
    // The greeting has to be read here, or the first ask() of a test would take it for its own
    // answer.
    EXPECT_EQ(reply(), "220 Gw SMTP ready");
  }

  static Socket connect() {
    Socket socket = create_text_socket();
    EXPECT_TRUE(connect_within(socket, loopback, 25, 60));
    return socket;
  }

  std::string reply() {
    const std::string line = read_text_line(client, 1000, 600).value_or("<closed>");
    return line[3] == '-' ? line + '\n' + reply() : line;
  }

  // Reads one reply however many lines are sent, so the lines must together call for a single
  // answer; a second one would be left over for the next call.
  std::string ask(const std::string& lines) {
    sock_put_string(client, lines + '\n');
    return reply();
  }

  void begin_data(const std::string& to) {
    EXPECT_EQ(ask("RCPT TO:<" + to + ">"), "250 Ok");
    EXPECT_EQ(ask("DATA"), "354 Enter mail, end with .");
  }

  // The lone dot ends the text, and ask() adds its line end. MAIL FROM is left to the caller, and
  // recipients named earlier on the connection stay in the envelope.
  std::string send(const std::string& to, const std::string& message) {
    begin_data(to);
    return ask(message + "\n.");
  }

  Socket client;
};

TEST_F(SmtpServerTest, AnswersCommands) {
  write_file("/spool/rewrite", "spam* refuse\nteam staff\n");
  // The entry for staff runs on through the empty line and the comment to the indented carol,
  // while #dave is a comment and STAFF does not match. EXPN lists the members from last to first.
  write_file("/alias", "STAFF wrong\nstaff alice,bob@far #dave\n\n#x\n\tcarol\nnone\nother eve\n");
  // All commands share one connection, so their order matters: RSET has to clear the accepted
  // recipient for the later DATA to be answered with 503. NOOP and 251 blanks fill 255 characters,
  // which puts QUIT beyond that point of an overlong line, where it must not count as a command.
  const std::pair<std::string, std::string> dialogue[] = {
      {"EHLO x", "500 Command unrecognized"},
      {"QUI", "500 Command unrecognized"},
      {"HELO", "250 Gw, Share and Enjoy!"},
      {"MAIL FROM:joe", "501 Syntax error"},
      {"MAIL FROM:<>", "250 Ok"},
      {"RCPT TO:<>", "501 Syntax error"},
      {"RCPT TO:<Spam@far>", "550 <spam@far> address unknown"},
      {"RCPT TO:<a%lost@gw>", "550 <a@lost> address unknown"},
      {"RCPT TO:<" + std::string(112, 'a') + ">", "550 <" + std::string(112, 'a') + "> address unknown"},
      {"RCPT TO:< " + std::string(111, 'a') + ">", "250 Ok"},
      {"RSET", "250 Reset state"},
      {"EXPN team", "250-carol\n250-bob@far\n250 alice"},
      {"VRFY Anyone", "250 anyone"},
      {"VRFY none", "550 <none> address unknown"},
      {"DATA", "503 Need RCPT (recipient)"},
      {"XLZW 8 0", "500 Command unrecognized"},
      {"XLZW 12 2", "500 Command unrecognized"},
      {"NOOP" + std::string(251, ' ') + "QUIT", "250 Ok"},
      {"QUIT", "221 Closing"},
  };
  for (const auto& [command, answer] : dialogue) EXPECT_EQ(ask(command), answer) << command;
  EXPECT_EQ(reply(), "<closed>");
  // The count falls back to zero once QUIT has ended the one session.
  EXPECT_EQ(status_counts.smtp, 0);
}

TEST_F(SmtpServerTest, StampsAndQuotesTheMessage) {
  const std::string piece(255, 'x');
  ask("HELO Peer");
  ask("MAIL FROM:<Ann@far>");
  // Of the two dots one is removed, while .x stays whole. The \x1a ends a line, so the From after
  // it is quoted. In the long lines neither the dot nor the From that follows 255 characters
  // stands at the start of a line, so the one does not end the message and the other gets no quote
  // mark.
  EXPECT_EQ(send("Joe",
                 "To: joe\n\n..\n.x\nFrom me\na\x1a"
                 "From b\n" +
                     piece + ".\n" + piece + "From c"),
            "250 Sent");
  // Date and Message-Id are missing from the text sent and are added at the end of its header. The
  // names given in HELO and MAIL FROM appear in lower case.
  EXPECT_EQ(area("joe"),
            "From ann@far Fri Dec  5 12:00:00 1997\n"
            "Received: from peer by Gw (1.0) with SMTP\n\tid AA1 ; Fri, 05 Dec 1997 12:00:00 UTC\n"
            "To: joe\nDate: Fri, 05 Dec 1997 12:00:00 UTC\nMessage-Id: <2@Gw>\n\n"
            ".\n.x\n>From me\na\n>From b\n" +
                piece + ".\n" + piece + "From c\n\n");
}

// The first two ids agree in their first 12 characters, 123456789012, and that makes them the same
// bulletin although the rest and the host differ. The duplicate is still answered with 250, and a
// message without an id is stored.
TEST_F(SmtpServerTest, DropsOnlyKnownBulletins) {
  EXPECT_EQ(send("all", "Message-ID: <12345678901234@far.BBS>\n\nfirst"), "250 Sent");
  EXPECT_EQ(send("all", "Message-Id: <123456789012xx@other.bbs>\n\nagain"), "250 Sent");
  EXPECT_EQ(send("all", "Subject: plain\n\nthird"), "250 Sent");
  EXPECT_THAT(area("all"), AllOf(HasSubstr("first"), Not(HasSubstr("again")), HasSubstr("third")));
}

TEST_F(SmtpServerTest, ABulletinForABusyAreaWaitsInTheQueue) {
  // The lock file makes the area look busy to the server.
  write_file("/spool/mail/all.lck", "");
  EXPECT_EQ(send("all", "Message-Id: <7_far@far.bbs>\n\nnews"), "250 Sent");
  ask("QUIT");
  pass_ms(30'000);
  EXPECT_THAT(run("smtp list"), ContainsRegex("\n      2 .* Gw  +\n  To: all\n$"));
  // The id may be recorded only when the bulletin is in the area; recorded on arrival, it would
  // make the queued copy look like a duplicate.
  EXPECT_FALSE(bid_known("7_far"));

  pc::remove_file("/spool/mail/all.lck");
  run_queue();
  EXPECT_THAT(area("all"), EndsWith("\nnews\n\n"));
  EXPECT_TRUE(bid_known("7_far"));
  EXPECT_EQ(queued_jobs(), 0u);
}

TEST_F(SmtpServerTest, AMemberWhoseAreaIsBusyIsNotExpandedAgain) {
  // The alias lists bob himself, and the rewrite file would turn dave into bob. Once the list has
  // been expanded, a member who must wait has to be queued as himself, or a retry would run
  // through both files again.
  write_file("/alias", "bob bob, carol, dave, eve\n");
  write_file("/spool/rewrite", "dave bob\n");
  const std::string busy[] = {"bob", "dave", "eve"};
  for (const std::string& name : busy) write_file("/spool/mail/" + name + ".lck", "");
  EXPECT_EQ(send("bob", "\nhello"), "250 Sent");
  ask("QUIT");
  // One area is freed after each run, so the job shrinks by one member a round and is still there
  // at each check. A final count of one for carol shows that the retries did not reach her again.
  for (const std::string& name : busy) {
    run_queue();
    EXPECT_EQ(queued_jobs(), 1u);
    pc::remove_file("/spool/mail/" + name + ".lck");
  }
  run_queue();
  EXPECT_EQ(queued_jobs(), 0u);
  for (const char* name : {"bob", "carol", "dave", "eve"}) EXPECT_EQ(area_message_count(name), 1) << name;

  write_file("/alias", "bob bob, carol\n");
  run("mailmsg bob again");
  run_queue();
  for (const char* name : {"bob", "carol"}) EXPECT_EQ(area_message_count(name), 2) << name;
}

TEST_F(SmtpServerTest, InQueueModeAllMailIsLeftToAnotherProgram) {
  run("smtp mode queue");
  ask("MAIL FROM:<ann@far>");
  ask("RCPT TO:<sue@far>");
  ask("RCPT TO:<tom@lost>");
  EXPECT_EQ(send("joe@gw", "Date: now\nMessage-Id: <1@far>\n\nhello"), "250 Sent");
  // The host of this node is gone from joe, tom keeps a host that cannot be found, and the
  // recipients stand in the reverse of the order they were given.
  EXPECT_EQ(text_of("/spool/rqueue/2.wrk"), "From: ann@far\nTo: joe\nTo: tom@lost\nTo: sue@far\n");
  EXPECT_THAT(text_of("/spool/rqueue/2.txt"), EndsWith("\n\nhello\n"));
  EXPECT_EQ(area("joe"), "");
  EXPECT_EQ(queued_jobs(), 0u);
}

TEST_F(SmtpServerTest, ReceiptsForOtherHostsAndBusyAreasAreQueued) {
  write_file("/spool/mail/ann.lck", "");
  for (const std::string to : {"ann", "ann@far", "ann@lost"})
    EXPECT_EQ(send("joe", "Return-Receipt-To: " + to + "\n\ntext"), "250 Sent");
  // The receipt for ann@lost leaves no job, which the end of the pattern right after ann@far makes
  // sure of.
  EXPECT_THAT(run("smtp list"),
              ContainsRegex("From\n[^\n]* Gw +\n  To: ann\n[^\n]* far +\n  To: ann@far\n$"));
}

TEST_F(SmtpServerTest, ADestinationBeyondMaxclientsWaitsForTheNextRun) {
  // The job for far takes the one client allowed, so the job for gw has to wait although its host
  // is this node.
  queue_job(100, "far\nann\nsue@far\n");
  queue_job(101, "gw\nann\njoe\n");
  run("smtp maxclients 1");
  run_queue();
  EXPECT_EQ(area("joe"), "");
  run("smtp maxclients 2");
  run_queue();
  EXPECT_THAT(area("joe"), HasSubstr("Subject: news"));
}

TEST_F(SmtpServerTest, NeverAcknowledgesWhatItCouldNotStore) {
  send("joe", "\nfirst");
  const std::string before = area("joe");
  // About 20,000 bytes, so the room of 100 runs out early in the text. The server must still read
  // on to the final dot: if it went back to commands too soon, the next QUIT line would close the
  // connection.
  std::string message = "Message-Id: <9_far@far.bbs>\n";
  for (int i = 0; i < 4000; ++i) message += "\nQUIT";

  // The disk fills in the temporary file, and then in the area.
  for (const size_t room : {size_t{100}, message.size() + 1000}) {
    begin_data("joe");
    pc::fail_writes_after(room);
    EXPECT_EQ(ask(message + "\n."), "452 Temp file write error");
    pc::fail_writes_after(std::nullopt);
    // The failed message also clears the envelope, so nothing is left for a bare DATA to send.
    EXPECT_EQ(ask("DATA"), "503 Need RCPT (recipient)");
    EXPECT_EQ(area("joe"), before);
  }
  EXPECT_EQ(send("joe", message), "250 Sent");
  EXPECT_GT(area("joe").size(), message.size());
}

TEST_F(SmtpServerTest, LimitsConnectionsRecipientsAndIdleTime) {
  run("smtp maxservers 1");
  // The connection made by the fixture already uses the one place, so this one ends without a
  // greeting.
  EXPECT_EQ(read_text_line(connect(), 100, 60), std::nullopt);

  // A thousand recipients fit, and the next one is refused even though it is a repeated name.
  for (int i = 0; i < 1000; ++i) ask("RCPT TO:<joe>");
  EXPECT_EQ(ask("RCPT TO:<joe>"), "452 Too many recipients");
  ask("RSET");

  run("smtp tdisc 10");
  begin_data("joe");
  // No final dot is sent, so the server owes no reply, and the idle limit ends the wait.
  EXPECT_EQ(ask("half a message"), "<closed>");
  EXPECT_EQ(area("joe"), "");
  EXPECT_EQ(status_counts.smtp, 0);
}

TEST_F(SmtpServerTest, MailmsgGoesThroughTheQueueAndReceiptsComeBack) {
  write_file("/note", "from a file\n");
  run("mailmsg joe hello");
  run("mailmsg joe Greetings /note");
  EXPECT_EQ(run("mailmsg joe /missing"), "Can't open /missing\n");
  run("mailmsg joe@lost hello");
  EXPECT_EQ(result, 1);
  run("smtp timer 60");
  // No kick here: 90 seconds are enough for the 60-second timer to start the queue by itself.
  pass_ms(90'000);
  EXPECT_THAT(area("joe"),
              ContainsRegex("From: sysop@Gw\nTo: joe\n\nhello\n.*Subject: Greetings\n\nfrom a file\n"));

  send("joe", "Return-Receipt-To: <ann@gw>\n\nsecret");
  EXPECT_THAT(area("ann"), ContainsRegex("Subject: Return receipt\n\n  ===== Message header follows ====\n"
                                         "Received: .*Return-Receipt-To: <ann@gw>\n"));
  // A receipt returns the header alone.
  EXPECT_THAT(area("ann"), Not(HasSubstr("secret")));
}

TEST_F(SmtpServerTest, AJobThatCannotBeReturnedIsKeptAndDoesNotSpin) {
  // Writing a file below it makes ann.txt a directory, so no notice for the sender can be stored
  // there.
  write_file("/spool/mail/ann.txt/in the way", "");
  // Job 8 has no text file and job 9 has a recipient that is refused; both would have to go back
  // to ann.
  write_file("/spool/mqueue/8.wrk", "gw\nann\njoe\n");
  queue_job(9, "gw\nann\nj*e\n");
  run_queue();
  EXPECT_EQ(queued_jobs(), 2u);
  EXPECT_EQ(status_counts.smtp, 1) << "only the test's own connection is up";
}

TEST_F(SmtpServerTest, TheGatewayIsAFallBackOnlyWithATimeLimit) {
  queue_job(100, "far\nann\njoe\n");
  run("smtp gateway here");
  run_queue();
  EXPECT_EQ(queued_jobs(), 1u);
  // With t4 set, the attempt on far is given up and the mail goes through here, which is this
  // node. The dotted line and the unfinished last line have then passed through a real SMTP
  // session.
  run("smtp t4 5");
  run_queue();
  EXPECT_THAT(area("joe"), EndsWith("\n\n.dot\nno line end\n\n"));
}

TEST_F(SmtpServerTest, WithoutAnAliasFileTheDomainFileHasTheAliases) {
  write_file("/domain.txt", "staff. MG joe.far.org.\n");
  EXPECT_EQ(ask("EXPN staff"), "250 joe@far.org");
}

/// A server that says yes to all but the commands in `answers`.
class SmtpClientTest : public MailTest, public testing::WithParamInterface<const char*> {
 protected:
  SmtpClientTest() {
    run(strprintf("smtp batch %s", GetParam()));
    tcp_server_start(25, "scripted", serve, 512);
  }

  static void serve(Socket socket) {
    take_over_connection(socket);
    // Sends the scripted reply or the usual one and tells whether it was positive, judged by the
    // first digit: 250 and 354 are, 450 and 554 are not. The greeting is looked up under an empty
    // key and the end of the text under a dot.
    const auto answer = [&](const std::string& command, const char* usual) {
      const std::string reply = answers.contains(command) ? answers[command] : usual;
      sock_put_string(socket, reply + '\n');
      return reply[0] < '4';
    };
    answer("", "220-Hello\n220 there");
    bool has_recipient = false;
    while (const auto line = read_text_line(socket, 1000)) {
      heard += *line + '\n';
      if (*line != "DATA") {
        // The |= evaluates its right side in any case. A short-circuiting || would leave later
        // commands unanswered once a recipient had been accepted.
        has_recipient |= answer(*line, "250 Ok") && line->starts_with("RCPT");
      } else if (answer(*line, std::exchange(has_recipient, false) ? "354 Go" : "503 No recipient")) {
        DottedTextReader text(socket);
        while (const auto piece = text.next()) heard += piece->text;
        answer(".", "250 Sent");
      }
    }
  }

  // Static because serve() is a plain function without a fixture object to reach them through.
  static inline std::map<std::string, std::string> answers;
  static inline std::string heard;
};

INSTANTIATE_TEST_SUITE_P(Batch, SmtpClientTest, testing::Values("on", "off"));

TEST_P(SmtpClientTest, SendsJobsForOneAddressOverOneConnectionInOrder) {
  // Jobs 10 and 9 name different hosts with the same address, so they share a connection, with 9
  // first although 10 comes first as text. The job for lost cannot be sent and stays.
  queue_job(10, "gw\n\nc@gw\n");
  queue_job(9, "here\nann\na@here\nb@here\n");
  queue_job(11, "lost\nann\nd@lost\n");
  run_queue();
  // What the server hears after undoing the dots is the queued text, with the missing last line
  // end supplied.
  const std::string data = "DATA\nSubject: news\n\n.dot\nno line end\n";
  EXPECT_EQ(heard, "HELO Gw\nMAIL FROM:<ann>\nRCPT TO:<b@here>\nRCPT TO:<a@here>\n" + data +
                       "MAIL FROM:<>\nRCPT TO:<c@gw>\n" + data + "QUIT\n");
  std::vector<std::string> left;
  for (const auto& file : pc::find_files("/spool/mqueue/*.*")) left.push_back(file.name);
  EXPECT_THAT(left, ElementsAre("11.txt", "11.wrk"));
}

TEST_P(SmtpClientTest, KeepsTheJobForThoseWhoMayYetGetIt) {
  // A 4xx answer keeps the recipients concerned in the job and a 5xx answer returns the mail to
  // the sender, but a refusal in the greeting counts as temporary. With 450 for a and 550 for b, a
  // waits and b appears in the transcript.
  const struct {
    std::map<std::string, std::string> answers;
    std::string waiting;
    std::string transcript;
  } cases[] = {
      {{{"", "554 Go away"}}, "a\nb\n", ""},
      {{{"MAIL FROM:<ann>", "451 Later"}}, "a\nb\n", ""},
      {{{".", "452 Full"}}, "a\nb\n", ""},
      {{{"RCPT TO:<a>", "450 Busy"}}, "a\n", ""},
      {{{"RCPT TO:<a>", "450 Busy"}, {"RCPT TO:<b>", "450 Busy"}}, "a\nb\n", ""},
      {{{"RCPT TO:<b>", "550-No\n550 such"}}, "", ">>> RCPT TO:<b>\n<<< 550-No\n<<< 550 such\n"},
      {{{"RCPT TO:<a>", "450 Busy"}, {"RCPT TO:<b>", "550 No"}}, "a\n", ">>> RCPT TO:<b>\n<<< 550 No\n"},
      {{{"RCPT TO:<a>", "550 No"}, {".", "452 Full"}}, "b\n", ">>> RCPT TO:<a>\n<<< 550 No\n"},
      {{{"MAIL FROM:<ann>", "553 No"}}, "", ">>> MAIL FROM:<ann>\n<<< 553 No\n"},
      {{{".", "554 No"}}, "", ">>> .\n<<< 554 No\n"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(testing::PrintToString(each.answers));
    answers = each.answers;
    // The notice from the case before has to go, or a case that expects none would find it.
    pc::remove_file("/spool/mail/ann.txt");
    queue_job(100, "here\nann\na\nb\n");
    run_queue();
    EXPECT_EQ(text_of("/spool/mqueue/100.wrk"), each.waiting.empty() ? "" : "here\nann\n" + each.waiting);
    if (each.transcript.empty())
      EXPECT_EQ(area("ann"), "");
    else
      EXPECT_THAT(
          area("ann"),
          HasSubstr("From: MAILER-DAEMON@Gw (Mail Delivery Subsystem)\nTo: ann\nSubject: Failed mail\n\n"
                    "  ===== transcript follows =====\n\nWhile talking to here:\n" +
                    each.transcript + "\n  ===== Unsent message follows ====\nSubject: news\n\n.dot\n"));
  }
}

TEST_F(MailTest, GivesUpOnOldJobsWhenNobodyAnswers) {
  // Nothing listens on port 25 in this test. The three jobs differ in who hears of the failure:
  // ann as the sender, boss through a folded Errors-To header, and nobody for the empty sender.
  queue_job(100, "here\nann\na\n");
  queue_job(101, "here\nann\nb\n");
  queue_job(102, "here\n\nc\n");
  write_file("/spool/mqueue/101.txt", "Errors-To:\n boss (The Boss)\n\ntext\n");
  run_queue();
  EXPECT_EQ(queued_jobs(), 3u);

  // The files bear the host's time, which is far ahead of the node's.
  pc::use_manual_clock(pc::file_info("/spool/mqueue/102.txt")->modified + 3601);
  write_file("/spool/mail/ann.lck", "");
  // The files are now 3601 seconds old, one second past the limit of one hour.
  run("smtp dtimeout 1");
  run_queue();
  EXPECT_THAT(area("boss"),
              HasSubstr(" >>> Your message could not be delivered for 1 hour(s); giving up!\n"));
  // The notice for ann meets a locked area and becomes the one job left, so all three old jobs are
  // gone.
  EXPECT_THAT(run("smtp list"), ContainsRegex("From\n[^\n]* Gw +\n  To: ann\n$"));
}

}  // namespace
}  // namespace zorv
