/*
 * Runs the POP2 server in a process of its own and talks to it through two local stream sockets,
 * one for each direction. start() spawns the server, say() sends lines and collects the replies
 * once things have settled, and finish() shuts the input and waits for the server to return;
 * converse() does all three. The tests compare the replies and then what the session left in the
 * mail file under spool/mail.
 */
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/station.h"
#include "mirt/services/store/store.h"
#include "mirt4/pop2.h"
#include "platform/drive.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

// Mail files hold CR LF, while the texts in these tests end their lines with LF. The input must
// have bare LFs: a CR already there would be doubled.
std::string crlf(std::string_view text) {
  std::string result;
  for (const char c : text) {
    if (c == '\n') result += '\r';
    result += c;
  }
  return result;
}

// The body line starts with a dot, to show what RETR does with it.
const std::string first = "From alice Fri, 05 Dec 97 10:00:00 UTC\nSubject: one\n\n.first\n\n";
const std::string second = "From bob Fri, 05 Dec 97 11:00:00 UTC\nSubject: two\n\nsecond\n\n";

/// What the server counts: every line with CR LF.
long sent_size(std::string_view text) { return static_cast<long>(crlf(text).size()); }

class Pop2ServerTest : public KernelTest {
 protected:
  Pop2ServerTest() {
    host_name = "Node.Example";
    // Each entry is a name and a password between colons. The password may contain a space, so
    // HELO has to take the whole rest of its line.
    write_file("popusers", "bob:Secret word:\ncarol:pw:\n");
    write_file("spool/mail/.keep", "");
  }
  ~Pop2ServerTest() override {
    // A failed ASSERT leaves the test early with the server still running. Its process uses in,
    // out and done of this object, so it has to end before they go.
    if (in != -1) finish();
    host_name.reset();
  }

  void start() {
    in = sock_create(sock_family::local, sock_kind::stream);
    out = sock_create(sock_family::local, sock_kind::stream);
    // Replies come back with LF, so they compare directly with the literals.
    sock_set_eol(out, "\n");
    // Cleared before the process exists, since the process sets it as its last act.
    done = false;
    proc_create("POP server", 1536, [this] {
      pop2_serve(in, out);
      done = true;
    });
    // Lets the server send its greeting, which the next say() then returns first.
    settle();
  }

  // Lines may hold several commands at once. An empty string sends nothing and just collects what
  // is waiting.
  std::string say(std::string_view lines) {
    sock_put_string(in, lines);
    sock_flush(in);
    settle();
    std::string replies;
    // Asking for the queue length first keeps the receive from being called with nothing to fetch.
    while (sock_queue_length(out, 0) > 0) {
      Packet text;
      if (sock_recv_buffer(out, &text) <= 0) break;
      replies += buf_to_text(text);
    }
    return replies;
  }

  // Shutting the input gives the server its end of file. The last replies are collected after
  // pop2_serve() has returned, so none can be missing from the result.
  std::string finish() {
    sock_shutdown(in, 1);
    EXPECT_TRUE(pass_until([&] { return done; }));
    const std::string rest = say("");
    sock_close(in);
    sock_close(out);
    in = out = -1;
    return rest;
  }

  // The result runs from the greeting to the last reply, whether that came before or after the
  // input was shut.
  std::string converse(std::string_view lines) {
    start();
    std::string replies = say(lines);
    return replies + finish();
  }

  int in = -1;
  int out = -1;
  bool done = false;
};

// READ announces a message, RETR sends it, NACK announces the same one again, ACKD deletes it and
// moves on, ACKS keeps it and moves on. Here message 1 is acknowledged and message 2 is not.
TEST_F(Pop2ServerTest, FetchesAcknowledgesAndKeepsWhatCameMeanwhile) {
  write_file("spool/mail/bob.txt", crlf(first + second));
  start();
  EXPECT_EQ(say(""), "+ POP2 Node.Example\n");
  EXPECT_EQ(say("HELO bob Secret word\n"), "#2 messages in this folder\n");
  EXPECT_EQ(say("READ\n"), "=" + std::to_string(sent_size(first)) + " characters in Message #1\n");
  // No dot-stuffing: lines go as they are.
  EXPECT_EQ(say("RETR\n"), first);
  EXPECT_EQ(say("NACK\n"), "=" + std::to_string(sent_size(first)) + " characters in Message #1\n");
  EXPECT_EQ(say("RETR\n"), first);
  EXPECT_EQ(say("ACKD\n"), "=" + std::to_string(sent_size(second)) + " characters in Message #2\n");
  EXPECT_EQ(say("RETR\n"), second);
  EXPECT_EQ(say("ACKS\n"), "=0 No more messages in this folder\n");
  // A deleted message is announced with no characters; numbers below 1, or none, select nothing.
  EXPECT_EQ(say("READ 1\nREAD 3\nREAD 0\nREAD x\nREAD 2147483647\nREAD\nREAD 2\n"),
            "=0 characters in Message #1\n=0 No more messages in this folder\n"
            "=0 No more messages in this folder\n=0 No more messages in this folder\n"
            "=0 No more messages in this folder\n=0 No more messages in this folder\n=" +
                std::to_string(sent_size(second)) + " characters in Message #2\n");
  {
    // New mail arrives while the session is open. QUIT must carry it over when it writes the
    // folder back without message 1.
    MailAppender append(mail_file_name("bob"));
    append.begin_message("From dave Fri, 05 Dec 97 12:00:00 UTC");
    append.write("late\n\n");
    ASSERT_TRUE(append.commit());
  }
  EXPECT_EQ(say("QUIT\n"), "+ Bye, thanks for calling\n");
  EXPECT_EQ(finish(), "");
  EXPECT_EQ(read_file("spool/mail/bob.txt"),
            crlf(second + "From dave Fri, 05 Dec 97 12:00:00 UTC\nlate\n\n"));
  EXPECT_FALSE(file_exists("spool/mail/bob.lck"));

  // Everything acknowledged: the file goes.
  EXPECT_EQ(converse("HELO bob Secret word\nREAD\nRETR\nACKD\nRETR\nACKD\nQUIT\n"),
            "+ POP2 Node.Example\n#2 messages in this folder\n"
            "=" +
                std::to_string(sent_size(second)) + " characters in Message #1\n" + second + "=" +
                std::to_string(sent_size("From dave Fri, 05 Dec 97 12:00:00 UTC\nlate\n\n")) +
                " characters in Message #2\nFrom dave Fri, 05 Dec 97 12:00:00 UTC\nlate\n\n"
                "=0 No more messages in this folder\n+ Bye, thanks for calling\n");
  // With every message deleted, the file is removed instead of being left empty.
  EXPECT_FALSE(file_exists("spool/mail/bob.txt"));
  // No mail file: the session stays in AUTH.
  EXPECT_EQ(converse("HELO bob Secret word\nQUIT\n"),
            "+ POP2 Node.Example\n+ No mail, sorry\n+ Bye, thanks for calling\n");
}

// Each row leads the session into one error, which is followed by the goodbye and nothing else.
TEST_F(Pop2ServerTest, EveryErrorEndsTheSessionAndDeletionsStillCount) {
  const struct {
    std::string lines;
    std::string replies;  ///< after the greeting
  } cases[] = {
      {"HELO bob secret word\nQUIT\n", "- ERROR: Access denied\n"},
      {"HELO bob\n", "- ERROR: Access denied\n"},
      {"HELO nobody Secret word\n", "- ERROR: Access denied\n"},
      {"READ\n", "- ERROR: (AUTH) Expected HELO or QUIT command\n"},
      {"HELOX bob Secret word\nRETR\n",
       "#2 messages in this folder\n- ERROR: (MBOX) Expected READ or QUIT command\n"},
      {"HELO bob Secret word\nREAD\nACKD\n",
       "#2 messages in this folder\n=" + std::to_string(sent_size(first)) +
           " characters in Message #1\n- ERROR: (ITEM) Expected READ, RETR, or QUIT command\n"},
      {"HELO bob Secret word\nREAD\nRETR\nquit\n",
       "#2 messages in this folder\n=" + std::to_string(sent_size(first)) + " characters in Message #1\n" +
           first + "- ERROR: (NEXT) Expected ACKD, ACKS, or NACK command\n"},
      {"HELO bob Secret word\nREAD 3\nRETR\n",
       "#2 messages in this folder\n=0 No more messages in this folder\n- ERROR: Msg already deleted\n"},
  };
  for (const auto& c : cases) {
    write_file("spool/mail/bob.txt", crlf(first + second));
    // The READ added here would bring one more reply if the server still listened after the error.
    EXPECT_EQ(converse(c.lines + "READ\n"),
              "+ POP2 Node.Example\n" + c.replies + "+ Bye, thanks for calling\n")
        << c.lines;
    // No row acknowledges a message that was sent, so the file must be unchanged.
    EXPECT_EQ(read_file("spool/mail/bob.txt"), crlf(first + second));
  }
  // RETR of an acknowledged message ends the session, and QUIT in NEXT too, the deletion written back.
  write_file("spool/mail/bob.txt", crlf(first + second));
  // ACKD deletes message 1 and announces message 2; READ 1 then goes back to the deleted one, and
  // RETR on it is the error.
  EXPECT_EQ(converse("HELO bob Secret word\nREAD\nRETR\nACKD\nREAD 1\nRETR\n"),
            "+ POP2 Node.Example\n#2 messages in this folder\n=" + std::to_string(sent_size(first)) +
                " characters in Message #1\n" + first + "=" + std::to_string(sent_size(second)) +
                " characters in Message #2\n=0 characters in Message #1\n- ERROR: Msg already deleted\n"
                "+ Bye, thanks for calling\n");
  EXPECT_EQ(read_file("spool/mail/bob.txt"), crlf(second));
  write_file("spool/mail/bob.txt", crlf(first + second));
  // This time the second message is acknowledged, so the first one stays.
  converse("HELO bob Secret word\nREAD 2\nRETR\nACKD\nRETR\nQUIT\n");
  EXPECT_EQ(read_file("spool/mail/bob.txt"), crlf(first));
}

// At QUIT message 1 is due for deletion, but the file has shrunk, has grown by something that is
// no message, or cannot be written out. The client gets an error each time, and the file stays as
// it was found.
TEST_F(Pop2ServerTest, AFileRewrittenMeanwhileOrAFailedWriteKeepsTheMail) {
  const std::string shorter = crlf("From alice Fri, 05 Dec 97 10:00:00 UTC\n\nx\n\n");
  // Longer than the folder the server read, but the added text has no From line of its own.
  const std::string grown = crlf(first + second + "tail of a message\n");
  const struct {
    std::string meanwhile;
    std::optional<size_t> writes;
  } cases[] = {{shorter, std::nullopt}, {grown, std::nullopt}, {crlf(first + second), 20}};
  for (const auto& c : cases) {
    write_file("spool/mail/bob.txt", crlf(first + second));
    start();
    say("HELO bob Secret word\nREAD\nRETR\nACKD\n");
    // Comes after the server has read the folder and before QUIT makes it write.
    write_file("spool/mail/bob.txt", c.meanwhile);
    // Set after the test's own write, so that it is the server's update that fails, and lifted
    // before the next round writes its file.
    pc::fail_writes_after(c.writes);
    EXPECT_EQ(say("QUIT\n"), "- ERROR: Unable to update mail folder\n+ Bye, thanks for calling\n");
    pc::fail_writes_after(std::nullopt);
    finish();
    EXPECT_EQ(read_file("spool/mail/bob.txt"), c.meanwhile);
    // Neither a temporary file nor the lock may be left behind by a failed update.
    EXPECT_TRUE(pc::find_files("/spool/mail/*.$$$").empty());
    EXPECT_FALSE(file_exists("spool/mail/bob.lck"));
  }
  // A folder that cannot be opened is an error, not silence.
  write_file("spool/mail/bob.txt", crlf(first));
  // Nothing removes this lock, so the server has to give up waiting for it.
  write_file("spool/mail/bob.lck", "");
  start();
  say("HELO bob Secret word\n");
  EXPECT_TRUE(pass_until([&] { return done; }, 11'000));
  // The say() above already took the greeting. The error turns up here because the server was
  // still waiting for the lock at that time.
  EXPECT_EQ(finish(), "- ERROR: Unable to open mail folder\n+ Bye, thanks for calling\n");
  EXPECT_EQ(read_file("spool/mail/bob.txt"), crlf(first));
}

TEST_F(Pop2ServerTest, OnlyARealLineStartBeginsAMessage) {
  // From stands at offset 1024 of a line of 1024 + 9 + 1500 = 2533 characters. A reader that took
  // the file in pieces of 1024 could find it at the start of a piece and count a third message.
  const std::string line = std::string(1024, 'a') + "From here" + std::string(1500, 'b');
  const std::string message = "From alice Fri, 05 Dec 97 10:00:00 UTC\n\n" + line + "\n\n";
  write_file("spool/mail/bob.txt", crlf(message + second));
  EXPECT_EQ(converse("HELO bob Secret word\nREAD\nRETR\nACKD\nQUIT\n"),
            "+ POP2 Node.Example\n#2 messages in this folder\n=" + std::to_string(sent_size(message)) +
                " characters in Message #1\n" + message + "=" + std::to_string(sent_size(second)) +
                " characters in Message #2\n+ Bye, thanks for calling\n");
  EXPECT_EQ(read_file("spool/mail/bob.txt"), crlf(second));
}

}  // namespace
}  // namespace mirt
