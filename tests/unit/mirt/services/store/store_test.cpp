#include "mirt/services/store/store.h"

#include "mirt/kernel/text/path.h"
#include "platform/clock.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

using StoreTest = KernelTest;

std::string crlf(std::string_view text) {
  std::string result;
  for (const char c : text) {
    if (c == '\n') result += '\r';
    result += c;
  }
  return result;
}

TEST_F(StoreTest, LockIsExclusiveAndGoesWithItsHolder) {
  write_file("spool/mail/.keep", "");
  {
    MailLock first = lock_file("/spool/mail", "averylongname");
    ASSERT_TRUE(first);
    EXPECT_TRUE(file_exists("spool/mail/averylongname.lck"));
    EXPECT_FALSE(lock_file("/spool/mail", "AVERYLONGNAME"));
    MailLock moved = std::move(first);
    EXPECT_FALSE(lock_file("/spool/mail", "averylongname"));
  }
  EXPECT_FALSE(file_exists("spool/mail/averylongname.lck"));
  EXPECT_TRUE(lock_file("/spool/mail", "averylongname"));
}

TEST_F(StoreTest, StaleLocksGoAndTheirMailFilesEndWithAnEmptyLine) {
  write_file("spool/mail/cut.lck", "");
  write_file("spool/mail/cut.txt", "From a\r\n\r\nhalf a li");
  write_file("spool/mail/area/sub.lck", "");
  write_file("spool/mqueue/7.lck", "");
  write_file("spool/rqueue/8.lck", "");
  MailLock held = lock_file("/spool/mail", "held");
  remove_stale_locks();
  EXPECT_FALSE(file_exists("spool/mail/cut.lck"));
  EXPECT_FALSE(file_exists("spool/mail/area/sub.lck"));
  EXPECT_FALSE(file_exists("spool/mqueue/7.lck"));
  EXPECT_FALSE(file_exists("spool/rqueue/8.lck"));
  EXPECT_TRUE(file_exists("spool/mail/held.lck"));
  EXPECT_EQ(read_file("spool/mail/cut.txt"), "From a\r\n\r\nhalf a li\r\n\r\n");
}

TEST_F(StoreTest, SequenceWrapsAndSurvivesAFullDisk) {
  struct Case {
    const char* held;
    int32_t next;
  };
  for (const Case& c :
       {Case{"99999999", 100000000}, Case{"100000000", 1}, Case{"-5", 1}, Case{"word", 1}, Case{"41", 42}}) {
    write_file("spool/mqueue/sequence.seq", c.held);
    EXPECT_EQ(next_message_number(), c.next) << c.held;
  }
  write_file("spool/mqueue/sequence.seq", "41");
  pc::fail_writes_after(0);
  EXPECT_EQ(next_message_number(), 41);
  pc::fail_writes_after(std::nullopt);
  EXPECT_EQ(read_file("spool/mqueue/sequence.seq"), "41");
  take_output();
}

TEST_F(StoreTest, DateHasATwoDigitYearAndAFourCharacterZone) {
  EXPECT_EQ(format_mail_date(start_time), "Fri, 05 Dec 97 12:00:00 UTC\n");
  EXPECT_EQ(format_mail_date(1767225600), "Thu, 01 Jan 26 00:00:00 UTC\n");
}

TEST_F(StoreTest, QueueJobKeepsTheOrderAndSkipsNumbersInUse) {
  write_file("spool/mqueue/sequence.seq", "4");
  write_file("spool/mqueue/5.wrk", "waiting\n");
  write_file("spool/mqueue/6.txt", "waiting");
  write_file("msg", "skipped\nReceived: x\n\nbody\n");
  pc::File message = pc::open("/msg", "r");
  message.read_line();
  RecipientList list;
  add_recipient(list, "c@h", RecipientKind::remote);
  add_recipient(list, "b@h", RecipientKind::remote);
  add_recipient(list, "a@h", RecipientKind::remote);
  EXPECT_EQ(queue_smtp_job(message, "h", list, "me@here"), QueueResult::queued);
  EXPECT_EQ(read_file("spool/mqueue/7.wrk"), crlf("h\nme@here\na@h\nb@h\nc@h\n"));
  EXPECT_EQ(read_file("spool/mqueue/7.txt"), crlf("Received: x\n\nbody\n"));
  EXPECT_EQ(read_file("spool/mqueue/5.wrk"), "waiting\n");
  EXPECT_FALSE(file_exists("spool/mqueue/7.lck"));
  const std::string log = read_file("spool/mail.log");
  EXPECT_EQ(log.substr(24, 34), " queue job 7 To: a@h From: me@here");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
}

TEST_F(StoreTest, FailedJobLeavesNothing) {
  write_file("spool/mqueue/sequence.seq", "1");
  write_file("spool/rqueue/.keep", "");
  write_file("msg", std::string(5000, 'x'));
  RecipientList list;
  add_recipient(list, "a@h", RecipientKind::remote);
  // Room for the counter and part of the text, then for the text but not the work file.
  for (const size_t room : {100, 5004}) {
    pc::File message = pc::open("/msg", "r");
    pc::fail_writes_after(room);
    EXPECT_EQ(queue_smtp_job(message, "h", list, "me"), QueueResult::failed) << room;
    pc::fail_writes_after(room);
    EXPECT_EQ(queue_rqueue_job(message, "me", list), QueueResult::failed) << room;
    pc::fail_writes_after(std::nullopt);
  }
  for (const auto& entry : pc::find_files("/spool/mqueue/*")) EXPECT_EQ(entry.name, "sequence.seq");
  EXPECT_TRUE(pc::find_files("/spool/rqueue/*.txt").empty());
  EXPECT_TRUE(pc::find_files("/spool/rqueue/*.wrk").empty());
  take_output();
}

TEST_F(StoreTest, AQueueThatCannotCountGivesUpAtOnce) {
  write_file("msg", "body\n");
  pc::remove_file("/spool/mqueue/sequence.seq");
  pc::remove_directory("/spool/mqueue");
  RecipientList list;
  add_recipient(list, "a@h", RecipientKind::remote);
  pc::File message = pc::open("/msg", "r");
  EXPECT_EQ(queue_smtp_job(message, "h", list, "me"), QueueResult::failed);
  const std::string said = take_output();
  EXPECT_LE(std::count(said.begin(), said.end(), '\n'), 2) << said;
}

TEST_F(StoreTest, AppenderQuotesSeparatorsAndCutsBackWhatIsNotCommitted) {
  write_file("spool/mail/u.txt", "");
  {
    MailAppender out(mail_file_name("u"));
    out.begin_message("From me Fri");
    out.write("Subject: x\n\nFrom here\nnot From \nFr");
    out.write("om split\nFrom");
    out.write(" \n");
    ASSERT_TRUE(out.commit());
  }
  const std::string stored = crlf("From me Fri\nSubject: x\n\n>From here\nnot From \n>From split\n>From \n");
  EXPECT_EQ(read_file("spool/mail/u.txt"), stored);
  {
    MailAppender out(mail_file_name("u"));
    out.begin_message("From other");
    out.write("lost\n");
  }
  EXPECT_EQ(read_file("spool/mail/u.txt"), stored);
  {
    MailAppender out(mail_file_name("u"));
    pc::fail_writes_after(10);
    out.begin_message("From other");
    out.write(std::string(300, 'y') + "\n");
    EXPECT_FALSE(out.commit());
    pc::fail_writes_after(std::nullopt);
  }
  EXPECT_EQ(read_file("spool/mail/u.txt"), stored);
}

TEST_F(StoreTest, RewriteReplacesWholeOrNotAtAll) {
  write_file("spool/mail/u.txt", "old\r\n");
  EXPECT_TRUE(rewrite_mail_file(mail_file_name("u"), [](pc::File& out) { return out.write("new\n"); }));
  EXPECT_EQ(read_file("spool/mail/u.txt"), "new\r\n");
  pc::fail_writes_after(2);
  EXPECT_FALSE(rewrite_mail_file(mail_file_name("u"),
                                 [](pc::File& out) { return out.write(std::string(9000, 'z')); }));
  pc::fail_writes_after(std::nullopt);
  EXPECT_EQ(read_file("spool/mail/u.txt"), "new\r\n");
  EXPECT_FALSE(file_exists("spool/mail/u.$$$"));
}

}  // namespace
}  // namespace mirt
