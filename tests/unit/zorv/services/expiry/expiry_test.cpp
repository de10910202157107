/*
 * Checks what ages out of message areas, the news history and the bid history, and when, by moving
 * the manual clock past hourly timers. Locks and a failing write are in force during some passes,
 * to show that the data outlives them and that a later pass finishes the work.
 */
#include "platform/clock.h"
#include "tests/unit/zorv/services/store/store_test.h"
#include "zorv/kernel/files/log.h"
#include "zorv/services/common/poll_window.h"
#include "zorv/services/store/date.h"

namespace zorv {
namespace {

using testing::HasSubstr;

struct Expiry : StoreTest {
  static constexpr int day = 86400;
  static constexpr uint32_t hour_ms = 3'600'000;

  static void post(std::string_view area, int number, int age_s) {
    ASSERT_TRUE(append(area, mail(number, "Date: " + format_mail_date(start_time - age_s))));
  }
};

TEST_F(Expiry, DropsWhatIsTooOldWhenItsTimeComes) {
  write_file("spool/expire.dat", "# area days\nplain\n!rec.radio 10\nbusy 1\nlong 99999\n");
  write_file("spool/news/history", "<old@x> 971120 120000\n<new@x> 971204 120000\nnonsense\n");
  // No day count is given for plain, and the default falls between 20 and 22 days.
  post("plain", 1, 22 * day);
  post("plain", 2, 20 * day);
  post("plain", 3, -day);
  // Half an hour under 10 days now, half an hour over when the timer fires after one hour.
  post("rec.radio", 4, 10 * day - 1800);
  post("busy", 5, 9 * day);
  post("long", 6, 9 * day);
  const AreaLock held = lock_area("busy");

  run("expire 1");
  pass_ms(hour_ms - 1000);
  EXPECT_EQ(records("plain").size(), 3u);
  pass_ms(2000);
  EXPECT_THAT(records("plain"), testing::ElementsAre(testing::Field(&index_record::number, 2),
                                                     testing::Field(&index_record::number, 3)));
  EXPECT_FALSE(file_exists("spool/mail/rec/radio.txt"));
  EXPECT_EQ(records("busy").size(), 1u);
  EXPECT_EQ(records("long").size(), 1u);
  EXPECT_EQ(read_file("spool/news/history"), "<new@x> 971204 120000\r\n");
  EXPECT_THAT(read_file(todays_log_path()), HasSubstr("Expired: 1 in rec/radio"));
  EXPECT_EQ(run("expire"), "timer: 0/1 hrs\n");
}

TEST_F(Expiry, OldBidsGoButALockOrAFullDiskLosesNoneAndStopsNoTimer) {
  const std::string history =
      strprintf("old %ld\r\nsoon %ld\r\nundated\r\n", start_time - 11 * day, start_time - 10 * day + 1800);
  write_file("spool/history", history);
  // The command makes its first pass at once, and the failed write must leave the old file whole.
  pc::fail_writes_after(5);
  run("oldbid 1 10");
  pc::fail_writes_after(std::nullopt);
  EXPECT_EQ(read_file("spool/history"), history);

  {
    const FileLock held = lock_file(paths.Historyfile);
    pass_ms(hour_ms + 1000);
    EXPECT_EQ(read_file("spool/history"), history);
  }
  // The pass at the first hour met the lock; this one comes because the timer was set again.
  pass_ms(hour_ms);
  EXPECT_THAT(read_file("spool/history"), testing::MatchesRegex("undated [0-9]+\r\n"));
}

TEST_F(Expiry, APollWindowRunsPastMidnight) {
  const PollWindow night = PollWindow::parse("22:00-06:00");
  // 600 minutes after noon is 22:00 and open, 1080 is 06:00 and closed, so the start belongs to
  // the window and the end does not.
  for (const auto& [minutes_after_noon, open] :
       {std::pair{599, false}, {600, true}, {1079, true}, {1080, false}}) {
    pc::use_manual_clock(start_time + minutes_after_noon * 60);
    EXPECT_EQ(night.is_open(), open) << minutes_after_noon;
    EXPECT_TRUE(PollWindow{}.is_open());
  }
}

}  // namespace
}  // namespace zorv
