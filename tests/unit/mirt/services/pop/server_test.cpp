/*
 * Runs the POP3 server in a process of its own and talks to it over two local sockets, one for
 * commands and one for replies. PopServerTest writes the user and mail files, start() launches the
 * server, say() exchanges lines and finish() ends the input. The tests compare replies word for
 * word, then look at the mail file, because deletions are applied only at QUIT. They also cover
 * the lock file, changes by other writers, full disks and the login rules.
 */
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/station.h"
#include "mirt/services/pop/pop.h"
#include "mirt/services/store/store.h"
#include "platform/drive.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

// Mail files are stored with CR LF, so expected file contents pass through here, while server
// replies are compared with bare LF.
std::string crlf(std::string_view text) {
  std::string result;
  for (const char c : text) {
    if (c == '\n') result += '\r';
    result += c;
  }
  return result;
}

// The second message carries the awkward lines: a lone dot, a line of two dots and x, and a quoted
// From. The blank line before each separator belongs to the message above it and counts in its
// size.
const std::string three_messages = crlf(
    "From alice Fri, 05 Dec 97 10:00:00 UTC\nSubject: one\n\nfirst\n\n"
    "From bob Fri, 05 Dec 97 11:00:00 UTC\nSubject: two\n\n.\n..x\n>From here\n\n"
    "From carol Fri, 05 Dec 97 11:30:00 UTC\nSubject: three\n\nthird\nmore\n\n");

class PopServerTest : public KernelTest {
 protected:
  PopServerTest() {
    host_name = "Node.Example";
    // bob and carol can log in. The noend line lacks the colon that must close a password.
    write_file("popusers", "# who may fetch\nbob:Secret:\nnoend:pw\ncarol:pw:any comment\n");
    write_file("spool/mail/.keep", "");
  }
  // The server process uses this object's members, so a test that leaves its session open has it
  // ended here before they go away.
  ~PopServerTest() override {
    if (in != -1) finish();
    host_name.reset();
  }

  void start() {
    in = sock_create(sock_family::local, sock_kind::stream);
    out = sock_create(sock_family::local, sock_kind::stream);
    // Makes replies arrive with bare LF, the form in which the tests spell them.
    sock_set_eol(out, "\n");
    proc_create("POP3 server", 2048, [this] {
      pop3_serve(in, out);
      done = true;
    });
    settle();
  }

  /// Sends the lines and gives what the server answered to them (and what it said before).
  std::string say(std::string_view lines) {
    sock_put_string(in, lines);
    sock_flush(in);
    settle();
    std::string replies;
    // Reads only while something is queued, so a command that gets no reply yields an empty string
    // instead of blocking the test.
    while (sock_queue_length(out, 0) > 0) {
      Packet text;
      if (sock_recv_buffer(out, &text) <= 0) break;
      replies += buf_to_text(text);
    }
    return replies;
  }

  /// Ends the input; what the server said to the end.
  std::string finish() {
    // End of input without QUIT looks to the server like a client that has gone away.
    sock_shutdown(in, 1);
    EXPECT_TRUE(pass_until([&] { return done; }));
    const std::string rest = say("");
    sock_close(in);
    sock_close(out);
    in = out = -1;
    return rest;
  }

  /// A whole dialogue.
  std::string converse(std::string_view lines) {
    start();
    std::string replies = say(lines);
    return replies + finish();
  }

  int in = -1;
  int out = -1;
  bool done = false;
};

TEST_F(PopServerTest, ListsRetrievesAndDeletesAtQuit) {
  write_file("spool/mail/bob.txt", three_messages);
  start();
  const std::string greeting = say("");
  EXPECT_EQ(greeting, "+OK Node.Example POP3 ready\n");
  // Commands are accepted in capitals only, and passwords respect case. The name given with USER
  // survives a wrong password, so the later PASS needs no new USER.
  EXPECT_EQ(say("user bob\nUSER bob\nPASS secret\nSTAT\nPASS Secret\n"),
            "-ERR (AUTH) expected USER, PASS or QUIT\n+OK user\n-ERR Access DENIED!!\n"
            "-ERR (AUTH) expected USER, PASS or QUIT\n+OK you have 3 messages\n");
  // Sizes count what RETR sends: the separator, CR LF line ends, and the dot before a leading dot.
  EXPECT_EQ(say("STAT\nLIST\nLIST 2\nLIST 4\nLIST x\n"),
            "+OK 3 216\n+OK 3 messages (216 octets)\n1 65\n2 78\n3 73\n.\n+OK 2 78\n"
            "-ERR non existent or deleted message\n-ERR non existent or deleted message\n");
  const std::string second = say("RETR 2\n");
  EXPECT_EQ(
      second,
      "+OK 78 octets\nFrom bob Fri, 05 Dec 97 11:00:00 UTC\nSubject: two\n\n..\n...x\n>From here\n\n.\n");
  // Cuts off the reply line in front and the closing dot with its LF behind, then restores the
  // CRs. What remains must be exactly the size announced, so the closing dot is not part of it.
  EXPECT_EQ(crlf(second.substr(second.find('\n') + 1, second.size() - second.find('\n') - 3)).size(), 78u);
  // The count applies to body lines after the header, and a negative one acts like 0, leaving the
  // header and its blank line.
  EXPECT_EQ(say("TOP 3 1\nTOP 2 -4\nTOP\nTOP 9 1\n"),
            "+OK\nFrom carol Fri, 05 Dec 97 11:30:00 UTC\nSubject: three\n\nthird\n.\n"
            "+OK\nFrom bob Fri, 05 Dec 97 11:00:00 UTC\nSubject: two\n\n.\n"
            "-ERR No message specified\n-ERR non existent or deleted message\n");
  EXPECT_EQ(say("RETR 1\n").substr(0, 14), "+OK 65 octets\n");
  // LAST gives the highest number fetched with RETR: 2, although RETR 1 came later and TOP showed
  // message 3. Deleted messages keep their number, so LIST goes from 1 to 3, and the total falls
  // to 216 - 78 = 138.
  EXPECT_EQ(say("LAST\nDELE 2\nDELE 2\nDELE 0\nDELE\nDELE x\nRETR 2\nRETR 0\nTOP 2 1\nLIST\nNOOP\nFROB\n"),
            "+OK 2\n+OK message 2 deleted\n-ERR attempt to access deleted message\n"
            "-ERR attempt to access deleted message\n-ERR no such message\n-ERR no such message\n"
            "-ERR no such message\n-ERR no such message\n-ERR non existent or deleted message\n"
            "+OK 2 messages (138 octets)\n1 65\n3 73\n.\n+OK\n"
            "-ERR (TRANS) unsupported/unrecognized command\n");
  // Mail delivered meanwhile stays.
  {
    MailAppender append(mail_file_name("bob"));
    append.begin_message("From dave Fri, 05 Dec 97 12:00:00 UTC");
    append.write("late\n\n");
    ASSERT_TRUE(append.commit());
  }
  // Input after QUIT is not answered, so STAT gets no reply.
  EXPECT_EQ(say("QUIT\nSTAT\n"), "+OK Node.Example POP3 server signing off\n");
  EXPECT_EQ(finish(), "");
  // Only message 2 is gone. The mail from dave was not in the listing, yet it is carried over
  // behind the kept messages.
  EXPECT_EQ(read_file("spool/mail/bob.txt"),
            crlf("From alice Fri, 05 Dec 97 10:00:00 UTC\nSubject: one\n\nfirst\n\n"
                 "From carol Fri, 05 Dec 97 11:30:00 UTC\nSubject: three\n\nthird\nmore\n\n"
                 "From dave Fri, 05 Dec 97 12:00:00 UTC\nlate\n\n"));
  EXPECT_FALSE(file_exists("spool/mail/bob.lck"));
}

TEST_F(PopServerTest, MailFileStaysUnlessQuitAppliesDeletions) {
  write_file("spool/mail/bob.txt", three_messages);
  // Reset, or a connection that ends without QUIT, changes nothing.
  EXPECT_EQ(converse("USER bob\nPASS Secret\nDELE 1\nDELE 3\nRSET\nLAST\nQUIT\n"),
            "+OK Node.Example POP3 ready\n+OK user\n+OK you have 3 messages\n+OK message 1 deleted\n"
            "+OK message 3 deleted\n+OK 3 messages (216 octets)\n+OK 0\n"
            "+OK Node.Example POP3 server signing off\n");
  // converse() closes the input after the last line, which here comes before any QUIT.
  converse("USER bob\nPASS Secret\nDELE 1\n");
  EXPECT_EQ(read_file("spool/mail/bob.txt"), three_messages);
  // Deleting every message removes the file.
  converse("USER bob\nPASS Secret\nDELE 1\nDELE 2\nDELE 3\nQUIT\n");
  EXPECT_FALSE(file_exists("spool/mail/bob.txt"));
  // Text before the first separator is no message, and is kept.
  write_file("spool/mail/bob.txt", crlf("stray\n") + three_messages);
  // With text before the first separator the file cannot be removed, so it shrinks to that text.
  converse("USER bob\nPASS Secret\nDELE 1\nDELE 2\nDELE 3\nQUIT\n");
  EXPECT_EQ(read_file("spool/mail/bob.txt"), crlf("stray\n"));
  pc::remove_file("/spool/mail/bob.txt");
  // No mail file: no messages.
  EXPECT_EQ(converse("USER bob\nPASS Secret\nSTAT\nQUIT\n"),
            "+OK Node.Example POP3 ready\n+OK user\n+OK you have 0 messages\n+OK 0 0\n"
            "+OK Node.Example POP3 server signing off\n");
}

TEST_F(PopServerTest, AFileRewrittenMeanwhileOrAFailedWriteKeepsTheMail) {
  const std::string shorter = crlf("From alice Fri, 05 Dec 97 10:00:00 UTC\n\nx\n\n");
  const std::string grown = three_messages + crlf("tail of a message\n");
  // The first file is shorter than when the session read it. The second has grown, but by text
  // that does not begin with a separator, unlike a proper delivery. The third is unchanged, but
  // the messages to keep take 76 + 73 = 149 bytes and only 100 can be written.
  struct Case {
    std::string meanwhile;  ///< what another writer left in the file
    std::optional<size_t> writes;
  } cases[] = {{shorter, std::nullopt}, {grown, std::nullopt}, {three_messages, 100}};
  for (const Case& c : cases) {
    write_file("spool/mail/bob.txt", three_messages);
    start();
    say("USER bob\nPASS Secret\nDELE 1\n");
    write_file("spool/mail/bob.txt", c.meanwhile);
    // Set after the file is written, so the limit strikes the server's update and not the
    // preparation.
    pc::fail_writes_after(c.writes);
    EXPECT_EQ(say("QUIT\n"), "-ERR Unable to update mail folder\n");
    pc::fail_writes_after(std::nullopt);
    finish();
    EXPECT_EQ(read_file("spool/mail/bob.txt"), c.meanwhile);
    // A failed update must clear away its temporary file and its lock too, or later sessions would
    // find the mailbox locked.
    EXPECT_TRUE(pc::find_files("/spool/mail/*.$$$").empty());
    EXPECT_FALSE(file_exists("spool/mail/bob.lck"));
  }
}

TEST_F(PopServerTest, WaitsTenSecondsForTheLock) {
  write_file("spool/mail/bob.txt", three_messages);
  write_file("spool/mail/bob.lck", "");
  start();
  // PASS has to take the lock to read the mail, so its answer is still outstanding here.
  EXPECT_EQ(say("USER bob\nPASS Secret\n"), "+OK Node.Example POP3 ready\n+OK user\n");
  EXPECT_TRUE(pass_until([&] { return sock_queue_length(out, 0) > 0; }, 11'000));
  EXPECT_EQ(say(""), "-ERR Unable to open mail folder\n");
  pc::remove_file("/spool/mail/bob.lck");
  // The failed try leaves the session alive with its user name, so PASS alone is enough once the
  // lock is gone.
  EXPECT_EQ(say("PASS Secret\nDELE 2\n"), "+OK you have 3 messages\n+OK message 2 deleted\n");
  write_file("spool/mail/bob.lck", "");
  say("QUIT\n");
  // No answer after 8.5 seconds and one within the next 3 puts the limit for QUIT near ten seconds
  // as well.
  pass_ms(8'500);
  EXPECT_EQ(say(""), "");
  EXPECT_TRUE(pass_until([&] { return sock_queue_length(out, 0) > 0; }, 3'000));
  EXPECT_EQ(finish(), "-ERR Unable to update mail folder\n");
  EXPECT_EQ(read_file("spool/mail/bob.txt"), three_messages);
}

TEST_F(PopServerTest, LongLinesComeThroughWhole) {
  // Only a real line start begins a message or gets a dot.
  const std::string line = std::string(1024, 'a') + "From .x" + std::string(1500, 'b');
  write_file("spool/mail/bob.txt", crlf("From alice Fri, 05 Dec 97 10:00:00 UTC\n\n" + line + "\n\n"));
  const std::string replies = converse("USER bob\nPASS Secret\nLIST\nRETR 1\nQUIT\n");
  EXPECT_NE(replies.find("+OK you have 1 messages\n+OK 1 messages (2577 octets)\n1 2577\n.\n"
                         "+OK 2577 octets\nFrom alice Fri, 05 Dec 97 10:00:00 UTC\n\n" +
                         line + "\n\n.\n"),
            std::string::npos)
      << replies;
}

TEST_F(PopServerTest, UsersFileDecidesEveryLogin) {
  const std::string long_name(64, 'u');
  // Holds a commented-out bob, a password without its closing colon, names of 64 and 63
  // characters, an empty name, and a last line without a line end, which is refused.
  write_file("popusers", "#bob:Secret:\nbob:Secret:\nnoend:pw\n" + long_name + ":pw:\n" +
                             long_name.substr(1) + ":pw:\n:empty:\nlast:pw:");
  const struct {
    std::string user, password;
    int expected;
  } cases[] = {
      {"bob", "Secret", 1},  {"bob", "secret", 0},           {"Bob", "Secret", 0}, {"bob", "Secre", 0},
      {"bob", "Secret:", 0}, {"#bob", "Secret", 0},          {"noend", "pw", 0},   {"last", "pw", 0},
      {long_name, "pw", 1},  {long_name.substr(1), "pw", 1},
  };
  // Name and password must match whole and in the same case: "Secre" fails, and so does "Secret:"
  // with the colon.
  for (const auto& c : cases) EXPECT_EQ(popusers_check(c.user, c.password), c.expected) << c.user;
  // The server lets no name of 64 characters or more, and no empty one, log in.
  const std::string replies = converse("USER " + long_name + "\nPASS pw\nUSER \nPASS empty\nUSER " +
                                       long_name.substr(1) + "\nPASS pw\nQUIT\n");
  EXPECT_EQ(replies,
            "+OK Node.Example POP3 ready\n+OK user\n-ERR Access DENIED!!\n+OK user\n-ERR Access DENIED!!\n"
            "+OK user\n+OK you have 0 messages\n+OK Node.Example POP3 server signing off\n");
  pc::remove_file("/popusers");
  // Without the file nobody can log in.
  EXPECT_EQ(popusers_check("bob", "Secret"), 0);
}

}  // namespace
}  // namespace mirt
