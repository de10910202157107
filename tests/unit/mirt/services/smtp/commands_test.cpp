#include "mirt/services/smtp/smtp.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

using SmtpCommandTest = KernelTest;

int smtp(std::vector<std::string> words) {
  words.insert(words.begin(), "smtp");
  return smtp_command(words);
}

TEST_F(SmtpCommandTest, ListsDeletesAndSetsTheMode) {
  write_file("spool/mqueue/7.wrk", "far.host\r\nann\r\njoe@far.host\r\nsue@far.host\r\n");
  write_file("spool/mqueue/7.txt", "Subject: x\r\n\r\nhi\r\n");
  write_file("spool/mqueue/8.wrk", "near\r\n\r\nbob@near\r\n");
  write_file("spool/mqueue/8.lck", "");
  smtp({"list"});
  const std::string listing = take_output();
  EXPECT_TRUE(
      listing.starts_with("S     Job    Size Date  Time  Host             From\n"
                          "        7      18 "))
      << listing;
  EXPECT_NE(
      listing.find(" far.host         ann\n   To: joe@far.host\n   To: sue@far.host\nL       8       0 "),
      std::string::npos)
      << listing;

  EXPECT_EQ(smtp({"delete", "7"}), 0);
  EXPECT_FALSE(file_exists("spool/mqueue/7.wrk"));
  EXPECT_FALSE(file_exists("spool/mqueue/7.txt"));
  EXPECT_EQ(smtp({"delete", "9"}), 1);
  EXPECT_EQ(take_output(), "Job id 9 not found\n");

  for (const char* word : {"Queue", "route", "x"}) smtp({"mode", word});
  smtp({"mode"});
  EXPECT_EQ(take_output(), "Usage: smtp mode [queue|route]\nSMTP mode: route\n");
  smtp({"mode", "Q"});
  EXPECT_TRUE(smtp_settings.queue_mode);
  smtp_settings.queue_mode = false;
}

TEST_F(SmtpCommandTest, UnknownHostStaysInTheQueue) {
  write_file("spool/mqueue/3.wrk", "nowhere.invalid\r\nann\r\njoe@nowhere.invalid\r\n");
  for (int run = 0; run < 2; ++run) {
    smtp({"kick"});
    EXPECT_EQ(take_output(), "*** smtp: Unknown address nowhere.invalid\n");
  }
  EXPECT_TRUE(file_exists("spool/mqueue/3.wrk"));
  EXPECT_FALSE(file_exists("spool/mqueue/3.lck"));
}

TEST_F(SmtpCommandTest, TimerRunsTheQueueAndStartsAgain) {
  write_file("spool/mqueue/3.wrk", "nowhere.invalid\r\nann\r\njoe@nowhere.invalid\r\n");
  smtp({"timer", "5"});
  smtp({"timer"});
  EXPECT_EQ(take_output(), "SMTP timer 5/5 s\n");
  // A timer expires once: it runs again only because the queue runner started it at its end.
  pass_ms(5500);
  EXPECT_TRUE(timer_running(smtp_queue_timer));
  smtp({"timer", "0"});
  EXPECT_FALSE(timer_running(smtp_queue_timer));
  take_output();
}

}  // namespace
}  // namespace mirt
