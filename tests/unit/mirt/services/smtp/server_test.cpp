#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/station.h"
#include "mirt/services/smtp/smtp.h"
#include "platform/drive.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

std::string crlf(std::string_view text) {
  std::string result;
  for (const char c : text) {
    if (c == '\n') result += '\r';
    result += c;
  }
  return result;
}

class SmtpServerTest : public KernelTest {
 protected:
  SmtpServerTest() {
    host_name = "Node.Example";
    write_file("spool/mail/.keep", "");
    write_file("spool/mqueue/.keep", "");
    smtp_settings = {};
    smtp_settings.quiet = 2;
  }
  ~SmtpServerTest() override { host_name.reset(); }

  /// What the server answers to the lines, up to its end.
  std::string converse(std::string_view lines) {
    const int in = sock_create(sock_family::local, sock_kind::stream);
    const int out = sock_create(sock_family::local, sock_kind::stream);
    sock_set_eol(out, "\n");
    sock_put_string(in, lines);
    sock_flush(in);
    sock_shutdown(in, 1);
    bool done = false;
    proc_create("SMTP server", 2816, [&] {
      smtp_serve(in, out);
      done = true;
    });
    EXPECT_TRUE(pass_until([&] { return done; }));
    std::string replies;
    while (sock_queue_length(out, 0) > 0) {
      Packet text;
      if (sock_recv_buffer(out, &text) <= 0) break;
      replies += buf_to_text(text);
    }
    sock_close(in);
    sock_close(out);
    return replies;
  }
};

TEST_F(SmtpServerTest, StoresTheTextAsSentAndRefusesNamesThatClimbOrAreEmpty) {
  const std::string long_line(600, 'L');
  const std::string replies = converse(
      "HELO Peer\nNOOPX\nma\nmail\nMAIL FROM:<Me@There>\nRCPT TO:bob\nRCPT TO:<Bob>\nRCPT TO:<../../x>\n"
      "RCPT TO:<a\\..\\..\\y@node.example>\nRCPT TO:<@node.example>\nRCPT TO:<>\n"
      "RCPT TO:<@x@node.example>\nDATA\nSubject: hi\n\n..\n.x\n..x\nFrom here\n" +
      long_line + "\n.\nQUIT\n");
  EXPECT_EQ(replies,
            "220 Node.Example SMTP ready\n250 Hello, pleased to meet you\n250 Ok\n"
            "500 Command unrecognized\n500 Command unrecognized\n250 Ok\n501 Syntax error\n250 Ok\n"
            "550 <../../x> address unknown\n550 <a\\..\\..\\y> address unknown\n550 <> address unknown\n"
            "550 <> address unknown\n550 <@x> address unknown\n"
            "354 Enter mail, end with .\n250 Sent\n221 Closing\n");
  const std::string mail = read_file("spool/mail/bob.txt");
  EXPECT_TRUE(
      mail.starts_with("From me@there Fri, 05 Dec 97 12:00:00 UTC\r\nReceived: from peer by Node.Example "
                       "with SMTP\r\n\tid AA"))
      << mail;
  EXPECT_TRUE(
      mail.ends_with(crlf("Subject: hi\nApparently-To: bob\n\n.\n.x\n.x\n>From here\n" + long_line + "\n\n")))
      << mail;
  EXPECT_FALSE(file_exists("x.txt"));
  EXPECT_FALSE(file_exists("spool/mail/.txt"));
  EXPECT_FALSE(file_exists("spool/mail/bob.lck"));
  EXPECT_NE(read_file("spool/mail.log").find(" deliver: To: bob From: me@there\r\n"), std::string::npos);

  // The relay queue takes no empty name either.
  smtp_settings.queue_mode = true;
  for (std::string address : {"", "@node.example", "@x@node.example"})
    EXPECT_FALSE(mail_address_check(address)) << address;
}

TEST_F(SmtpServerTest, BusyMailFileSendsTheMessageThroughTheQueue) {
  write_file("spool/mail/bob.lck", "");
  const std::string replies =
      converse("MAIL FROM:<me@there>\nRCPT TO:<bob@NODE.example>\nDATA\nhi\n.\nQUIT\n");
  EXPECT_NE(replies.find("250 Sent\n"), std::string::npos) << replies;
  const auto jobs = pc::find_files("/spool/mqueue/*.wrk");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(read_file("spool/mqueue/" + jobs[0].name), "Node.Example\r\nme@there\r\nbob\r\n");
  EXPECT_FALSE(file_exists("spool/mail/bob.txt"));
}

TEST_F(SmtpServerTest, QueuedMailKeepsItsLinesAndOnlyTheMailFileQuotesThem) {
  // What waits in the queue goes out on the wire as it came in; the mail file alone quotes "From ".
  write_file("spool/mail/bob.lck", "");
  converse("MAIL FROM:<me@there>\nRCPT TO:<bob>\nDATA\nSubject: x\n\nFrom here\n>From there\n.\nQUIT\n");
  const auto jobs = pc::find_files("/spool/mqueue/*.txt");
  ASSERT_EQ(jobs.size(), 1u);
  const std::string queued = read_file("spool/mqueue/" + jobs[0].name);
  EXPECT_TRUE(queued.ends_with("\r\nSubject: x\r\n\r\nFrom here\r\n>From there\r\n")) << queued;

  // The queue brings it back once the mail file is free; a line quoted before stays quoted once.
  pc::remove_file("spool/mail/bob.lck");
  std::string text;
  for (const char c : queued)
    if (c != '\r') text += c;
  converse("MAIL FROM:<me@there>\nRCPT TO:<bob>\nDATA\n" + text + ".\nQUIT\n");
  const std::string mail = read_file("spool/mail/bob.txt");
  EXPECT_TRUE(mail.ends_with("\r\nSubject: x\r\nApparently-To: bob\r\n\r\n>From here\r\n>From there\r\n\r\n"))
      << mail;
}

TEST_F(SmtpServerTest, AliasMembersWithoutAHostAreQueuedForTheOwnHost) {
  write_file("alias", "team ann@ bob@\n");
  const std::string replies = converse("MAIL FROM:<me@there>\nRCPT TO:<team>\nDATA\nhi\n.\nQUIT\n");
  EXPECT_NE(replies.find("250 Sent\n"), std::string::npos) << replies;
  const auto jobs = pc::find_files("/spool/mqueue/*.wrk");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(read_file("spool/mqueue/" + jobs[0].name), "Node.Example\r\nme@there\r\nann@\r\nbob@\r\n");
}

TEST_F(SmtpServerTest, FailedWriteIsNeverAcknowledgedAndTheRestIsNoCommand) {
  write_file("spool/mail/bob.txt", "From old\r\n\r\nkept\r\n\r\n");
  pc::fail_writes_after(300);
  const std::string replies =
      converse("RCPT TO:<bob>\nDATA\n" + std::string(2000, 'x') + "\nnoop\n.\nNOOP\nQUIT\n");
  pc::fail_writes_after(std::nullopt);
  EXPECT_EQ(replies,
            "220 Node.Example SMTP ready\n250 Ok\n354 Enter mail, end with .\n452 Temp file write error\n"
            "250 Ok\n221 Closing\n");
  EXPECT_EQ(read_file("spool/mail/bob.txt"), "From old\r\n\r\nkept\r\n\r\n");
  take_output();
}

TEST_F(SmtpServerTest, XlzwNeedsTwoNumbersWiderThanTheMode) {
  EXPECT_EQ(converse("XLZW 9 12\nXLZW 16\nXLZW 16 0 x\nXLZW 16  0\nQUIT\n"),
            "220 Node.Example SMTP ready\n500 Command unrecognized\n500 Command unrecognized\n"
            "500 Command unrecognized\n500 Command unrecognized\n221 Closing\n");
  smtp_settings.lzw = false;
  EXPECT_EQ(converse("XLZW 16 0\nQUIT\n"),
            "220 Node.Example SMTP ready\n500 Command unrecognized\n221 Closing\n");
  smtp_settings.lzw = true;
  EXPECT_TRUE(converse("XLZW 16 0\n").ends_with("252 LZW Ok\n"));
}

TEST_F(SmtpServerTest, AliasesExpandToEveryKind) {
  write_file("alias", "# people\nteam bob, carol@far.away # the rest\n\t!local.news\nother dave\n");
  RecipientList list;
  expand_alias(list, "team");
  std::vector<std::pair<std::string, RecipientKind>> members;
  for (const Owned<recipient_node>& node : list) members.emplace_back(node->address, node->kind);
  EXPECT_EQ(members,
            (std::vector<std::pair<std::string, RecipientKind>>{{"!local.news", RecipientKind::news},
                                                                {"carol@far.away", RecipientKind::remote},
                                                                {"bob", RecipientKind::local}}));
  EXPECT_EQ(converse("EXPN team\nEXPN nobody\nQUIT\n"),
            "220 Node.Example SMTP ready\n250-!local.news\n250-carol@far.away\n250 bob\n"
            "550 No alias for <nobody>\n221 Closing\n");
}

TEST_F(SmtpServerTest, RewriteRulesComeBeforeRcptAndExpn) {
  write_file("spool/rewrite", "*@old $1\n");
  write_file("alias", "team bob carol\n");
  EXPECT_EQ(converse("RCPT TO:<dave@old>\nEXPN team@old\nDATA\nhi\n.\nQUIT\n"),
            "220 Node.Example SMTP ready\n250 Ok\n250-carol\n250 bob\n354 Enter mail, end with .\n250 Sent\n"
            "221 Closing\n");
  EXPECT_TRUE(file_exists("spool/mail/dave.txt"));
}

}  // namespace
}  // namespace mirt
