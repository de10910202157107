/*
 * Runs the mailbox's send commands from the typed line to the files in the mail queue. A test
 * first puts the subject and text into the input socket, then executes one command with run(), and
 * compares the output and the queued jobs, which jobs() reads back from the drive. The same
 * commands act differently for a person, for a peer mailbox (sid_mailbox in sid_flags) and for
 * guests. Third-party permission, the gateway and the write limit are global, so a test that
 * changes them must put them back or leave that to the destructor.
 */
#include <gmock/gmock.h>

#include <filesystem>

#include "mirt/kernel/station.h"
#include "mirt/kernel/text/text.h"
#include "mirt/release.h"
#include "mirt/services/entry/entry.h"
#include "mirt/services/mailbox/mailbox.h"
#include "mirt/services/smtp/smtp.h"
#include "tests/unit/mirt/kernel/socket/socket_test.h"

namespace mirt {
namespace {

using testing::HasSubstr;

/// A user at the mailbox whose input the test puts into a local pipe; the jobs that `send` queues.
class SendTest : public SocketTest {
 protected:
  SendTest() {
    // The socket that the test writes into is also the one the mailbox reads from.
    record_.socket = input_;
    record_.name = "alice";
    host_name = "node.ampr.org";
    sock_set_eol(input_, "\n");
    sock_set_eol(current_process->output, "\n");
    // The file is there only so that the directory exists: jobs() walks it even when nothing was
    // queued, and the walk throws on a missing directory.
    write_file("spool/mqueue/.keep", "");
    // Makes "news" a public area, which may be written to even without third-party mail.
    write_file("spool/areas", "news  Bulletins\n");
  }
  ~SendTest() override {
    host_name.reset();
    mbox_third_party = true;
  }

  // The text of a message must already be in the input, as the command reads it before it returns.
  line_result run(const std::string& line) {
    record_.line = line;
    return mbox_execute_line(record_);
  }

  /// The queued jobs, each its message text (without the drive's carriage returns) and its job file.
  struct Job {
    std::string text;
    std::string work;
  };
  std::vector<Job> jobs() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(drive() + "/spool/mqueue"))
      if (entry.path().extension() == ".wrk") names.push_back(entry.path().stem().string());
    // A directory is walked in no fixed order; sorting by name gives the tests a stable first and
    // second job.
    std::sort(names.begin(), names.end());
    std::vector<Job> found;
    for (const std::string& name : names) {
      Job job{read_file("spool/mqueue/" + name + ".txt"), read_file("spool/mqueue/" + name + ".wrk")};
      std::erase(job.text, '\r');
      std::erase(job.work, '\r');
      found.push_back(job);
    }
    return found;
  }
  // The text begins after the first blank line, so the message must have one.
  static std::string body(const std::string& text) { return text.substr(text.find("\n\n") + 2); }

  const Socket input_ = local();
  mbox_session record_;
};

TEST_F(SendTest, AUsersMessageKeepsItsLongLinesWholeAndGetsTheSignature) {
  write_file("spool/signatur/alice.sig", "-- alice");
  const std::string exact(127, 'a');
  // The lengths lie around 127. A line of 127 characters and a dot is the telling one: if long
  // lines were taken in pieces of 127, the last piece would be a lone dot and would end the
  // message. "/EXtra" likewise only begins like the end mark.
  const std::string longer(300, 'b');
  const std::string cut_dot(127, 'c');
  send(input_, "Greetings\n" + exact + "\n" + longer + "\n" + cut_dot + ".\n/EXtra\n.\n");
  EXPECT_EQ(run("sp bob"), line_result::done);
  EXPECT_EQ(take_output(),
            " Subject: Enter message. Terminate with /EX or ^Z in first column (^A aborts)\nMessage saved\n");
  const auto queued = jobs();
  ASSERT_EQ(queued.size(), 1u);
  const std::string& text = queued[0].text;
  EXPECT_THAT(text, testing::StartsWith(
                        strprintf("Received: by node.ampr.org (%s)\n\tid AA", release::version_text)));
  EXPECT_THAT(text,
              HasSubstr("\nFrom: alice@node.ampr.org\nTo: bob\nSubject: Greetings\nX-BBS-Msg-Type: P\n\n"));
  // The signature file has no newline at its end, but the message gets one.
  EXPECT_EQ(body(text), exact + "\n" + longer + "\n" + cut_dot + ".\n/EXtra\n-- alice\n");
  // A job file holds the host to deliver to, then the sender, then one recipient on each line.
  EXPECT_EQ(queued[0].work, "node.ampr.org\nalice@node.ampr.org\nbob\n");
}

TEST_F(SendTest, APeersTextEndsOnlyAtItsOwnMarksAndABulletinComesOnce) {
  record_.sid_flags = sid_mailbox;
  // For a peer, a lone dot, a line of stars or a leading ^A is plain text; here only "/ex" ends
  // the message.
  send(input_, "News\n.\n***end\n\x01 not an abort\nk 1\n/ex\n");
  EXPECT_EQ(run("sb news < w1aw $12_far"), line_result::done);
  // The queue runner starts at once, and here finds no way to the node.
  EXPECT_THAT(take_output(), testing::StartsWith("OK\n"));
  const auto queued = jobs();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(body(queued[0].text), ".\n***end\n\x01 not an abort\nk 1\n");
  EXPECT_THAT(queued[0].text,
              HasSubstr("\nMessage-Id: <12_far@alice.bbs>\nFrom: w1aw%alice.bbs@node.ampr.org\n"));
  EXPECT_EQ(queued[0].work, "node.ampr.org\nw1aw%alice.bbs@node.ampr.org\nnews\n");
  EXPECT_EQ(read_file("spool/history"), "12_far\r\n");

  // The id is found in the history in spite of its case, and the refusal comes before any text is
  // read: none was put into the input.
  EXPECT_EQ(run("sb news $12_FAR"), line_result::done);
  EXPECT_EQ(take_output(), "NO - Already have 12_far\n");
  EXPECT_EQ(jobs().size(), 1u);
}

TEST_F(SendTest, RefusalsAreOneLineAndQueueNothing) {
  write_file("spool/history", "77_old\n");
  // The same refusal is worded for a person as an explanation and for a peer as a "NO" line. No
  // row puts text into the input, so each command must be refused before it asks for any.
  const struct {
    const char* line;
    uint16_t sid_flags;
    bool third_party;
    const char* answer;
  } cases[] = {
      {"s", 0, true, "Syntax error:\n S[F] name [@ host] [< from_addr] [$bulletin_id]\n SR [number]\n"},
      {"s", sid_mailbox, true, "*** NO\n"},
      {"sb all $77_old", 0, true, "Already have 77_old\n"},
      {"sp bob@far.net", 0, false, "Permission denied\n"},
      {"sp bob@far.net", sid_mailbox, false, "*** NO\n"},
      {"sp ../x", 0, true, "Bad user or host name\n"},
      {"sp ../x", sid_mailbox, true, "NO\n"},
      {"sf bob", 0, true, "No messages\n"},
  };
  for (const auto& c : cases) {
    record_.sid_flags = c.sid_flags;
    mbox_third_party = c.third_party;
    EXPECT_EQ(run(c.line), line_result::done) << c.line;
    EXPECT_EQ(take_output(), c.answer) << c.line;
  }
  // Without third-party mail the node, the sysop and the public areas may still be written to.
  mbox_third_party = false;
  record_.sid_flags = 0;
  send(input_, "s\n.\n");
  EXPECT_EQ(run("sb news"), line_result::done);
  EXPECT_THAT(take_output(), HasSubstr("Message saved\n"));
  EXPECT_EQ(jobs().size(), 1u);
}

TEST_F(SendTest, AReplyGoesToTheSenderWithTheOthersAsCcWhomThirdPartyMailMustAllow) {
  write_file("spool/mail/alice.txt",
             "From carl Fri Dec  5 12:00:00 1997\nFrom: carl@far.net\nTo: alice@node.ampr.org, dave@x.org\n"
             "Cc: eve@y.org\nDate: Fri, 05 Dec 97 11:00:00 UTC\nSubject: Plans\n\nShall we?\n");
  // A reply needs an open area, as "sr 1" means the first message there.
  record_.line = "area alice";
  mbox_execute_line(record_);
  take_output();
  smtp_settings.gateway = 0x0a000001;
  mbox_third_party = false;
  EXPECT_EQ(run("sr 1"), line_result::done);
  EXPECT_EQ(take_output(), "Permission denied\n");
  EXPECT_TRUE(jobs().empty());

  mbox_third_party = true;
  send(input_, "Fine.\n.\n");
  // Without a number the reply goes to the current message, which is still the first.
  EXPECT_EQ(run("sr"), line_result::done);
  // The gateway is global and is put back before the checks, so a failed one cannot leave it set.
  smtp_settings.gateway = 0;
  // The Cc line names the others in the reverse of their order in the message: eve from its Cc
  // line, then dave and alice from its To line. Alice stays in although she is the one who
  // replies.
  EXPECT_EQ(take_output(),
            "To: carl@far.net\nCc: eve@y.org, dave@x.org, alice@node.ampr.org\n Subject: Re: Plans\n"
            "Enter message. Terminate with /EX or ^Z in first column (^A aborts)\nMessage saved\n");
  const auto queued = jobs();
  ASSERT_EQ(queued.size(), 2u);
  // The others go through the node, the sender straight on.
  EXPECT_EQ(queued[0].work,
            "node.ampr.org\nalice@node.ampr.org\neve@y.org\ndave@x.org\nalice@node.ampr.org\n");
  EXPECT_EQ(queued[1].work, "far.net\nalice@node.ampr.org\ncarl@far.net\n");
  EXPECT_THAT(queued[1].text,
              HasSubstr("\nTo: carl@far.net\nCc: eve@y.org, dave@x.org, alice@node.ampr.org\n"
                        "Subject: Re: Plans\nIn-Reply-To: your message of Fri, 05 Dec 97 11:00:00 "
                        "UTC.\n\nFine.\n"));
}

TEST_F(SendTest, AGuestOfTheBbsEntrySendsNothingAndASignatureStaysInItsDirectory) {
  record_.guest = guest_bbs;
  EXPECT_EQ(run("sp bob"), line_result::done);
  // The command is dropped in silence: no prompt and no refusal.
  EXPECT_EQ(take_output(), "");
  // Another guest may neither answer nor pass on a message of an area that is not public.
  write_file("spool/mail/alice.txt", "From carl x\nFrom: carl@far.net\nSubject: Mine\n\nPrivate\n");
  // Area "alice" is not listed in spool/areas, so to a guest it is private even though the session
  // carries that name.
  record_.guest = guest_any_password;
  record_.line = "area alice";
  mbox_execute_line(record_);
  take_output();
  for (const char* line : {"sr 1", "sf bob"}) {
    EXPECT_EQ(run(line), line_result::done) << line;
    EXPECT_EQ(take_output(), "Permission denied\n") << line;
  }
  EXPECT_TRUE(jobs().empty());
  record_.guest = guest_none;
  // From spool/signatur the sender's name "../../secret" leads up to this very file, so its text
  // would show up in the message if the name were used as a path.
  write_file("secret.sig", "secret\n");
  send(input_, "s\ntext\n.\n");
  EXPECT_EQ(run("sp bob < ../../secret"), line_result::done);
  take_output();
  const auto queued = jobs();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(body(queued[0].text), "text\n");
}

TEST_F(SendTest, AFailedWriteIsAFailureToQueueAndEndsAPeersSession) {
  // The header goes to the disk; the text does not.
  send(input_, "s\n" + std::string(100, 't') + "\n" + std::string(100, 't') + "\n.\n");
  // The limit is in bytes: 300 take the header but not the two lines of 100 letters that follow.
  pc::fail_writes_after(300);
  EXPECT_EQ(run("sp bob"), line_result::done);
  // The limit is lifted right after the command, so that it touches no other writes of the test.
  pc::fail_writes_after(std::nullopt);
  EXPECT_THAT(take_output(), testing::EndsWith("Message saved\nCouldn't queue message for delivery\n"));
  send(input_, "s\ntext\n.\n");
  // With no byte allowed, the failure comes as soon as the message file is made, after the subject
  // and before the text.
  pc::fail_writes_after(0);
  EXPECT_EQ(run("sp bob"), line_result::done);
  pc::fail_writes_after(std::nullopt);
  EXPECT_EQ(take_output(), " Subject: Can't create mailfile\n");
  record_.sid_flags = sid_mailbox;
  send(input_, "s\ntext\n/ex\n");
  pc::fail_writes_after(0);
  // A peer gets its session ended instead of a message. The id must also stay out of the history,
  // or the peer's next try would be refused as already known.
  EXPECT_EQ(run("sp bob $1_x"), line_result::end_session);
  pc::fail_writes_after(std::nullopt);
  EXPECT_EQ(take_output(), "OK\n*** NO\n");
  EXPECT_EQ(jobs().size(), 0u);
  EXPECT_FALSE(file_exists("spool/history"));

  // A peer's link that goes down in the text: nothing is queued, and the whole copy is welcome later.
  mbox_drop_input(input_);
  send(input_, "s\npart of it\n");
  // Input now ends in the middle of the text, with no end mark; half a message must be neither
  // queued nor noted in the history.
  sock_shutdown(input_, 1);
  EXPECT_EQ(run("sp bob $2_x"), line_result::end_session);
  EXPECT_EQ(jobs().size(), 0u);
  EXPECT_FALSE(file_exists("spool/history"));
}

}  // namespace
}  // namespace mirt
