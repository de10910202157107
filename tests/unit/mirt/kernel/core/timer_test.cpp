/*
 * Tests timers, from the conversion of milliseconds into ticks to the order in which they fire.
 * Callbacks run when pass_ms lets the clock advance, and leave their marks in locals of the test.
 * Among timers due in the same tick the one started last goes first, and several tests use this to
 * choose which callback acts on the others. Two shorter tests cover the flushing of open files at
 * each tick and the display of durations.
 */
#include "mirt/kernel/core/timer.h"

#include <unistd.h>

#include <memory>
#include <string>

#include "platform/drive.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

using Timer = KernelTest;

TEST_F(Timer, MillisecondsBecomeTicksWithOneMore) {
  const struct {
    uint32_t ms;
    uint32_t ticks;
  } cases[] = {{0, 0}, {1, 2}, {55, 2}, {56, 3}, {110, 3}, {1000, 20}, {UINT32_MAX, 78090316}};
  for (const auto& [ms, ticks] : cases) {
    timer_record timer;
    timer_set_ms(timer, ms);
    EXPECT_EQ(timer.duration, ticks) << ms;
  }
  timer_record off;
  timer_start_ms(off, 0);
  EXPECT_FALSE(timer_running(off));
  timer_record two;
  timer_start_ms(two, 1);
  EXPECT_EQ(timer_read_ms(two), 110u);
}

TEST_F(Timer, FiresInOrderOfExpiryAndNewestFirstAmongEquals) {
  std::string order;
  timer_record a([&] { order += 'a'; }), b([&] { order += 'b'; }), c([&] { order += 'c'; });
  timer_record stopped([&] { order += '!'; });
  timer_start_ms(c, 56);
  timer_start_ms(a, 1);
  timer_start_ms(stopped, 1);
  // 54 ms and 1 ms both become 2 ticks, so b, started later, fires before a; 56 ms becomes 3.
  timer_start_ms(b, 54);
  timer_stop(stopped);
  pass_ms(300);
  EXPECT_EQ(order, "bac");
  EXPECT_EQ(a.state, TimerState::expired);
  EXPECT_EQ(stopped.state, TimerState::stopped);
  EXPECT_EQ(timer_read_ms(a), 0u);
}

TEST_F(Timer, OneThatIsStoppedOrRestartedMeanwhileIsNotCalledInThatPass) {
  std::string order;
  timer_record restarted([&] { order += 'r'; });
  timer_record stopped([&] { order += 's'; });
  timer_record first([&] {
    order += 'f';
    // Started last, this timer runs first, while the other two are due in the same pass.
    // timer_start without a time uses the duration set before.
    timer_start(restarted);
    timer_stop(stopped);
  });
  timer_start_ms(stopped, 100);
  timer_start_ms(restarted, 100);
  timer_start_ms(first, 100);
  pass_ms(150);
  EXPECT_EQ(order, "f");
  pass_ms(200);
  EXPECT_EQ(order, "fr");
}

TEST_F(Timer, MayFreeItselfAndOthersThatAreDue) {
  int fired = 0;
  auto first = std::make_unique<timer_record>([&] { ++fired; });
  auto second = std::make_unique<timer_record>();
  second->function = [&, mark = std::string(100, 'x')] {
    // Both timers are freed while this function runs. Its captured string is read afterwards, so
    // the running function must not be destroyed along with its timer.
    first.reset();
    second.reset();
    fired += mark.back() == 'x';
  };
  timer_start_ms(*first, 100);
  timer_start_ms(*second, 100);
  pass_ms(200);
  EXPECT_EQ(fired, 1);
}

TEST_F(Timer, ATimerLinkedToItselfEndsTheProgramWith251) {
  timer_record looped;
  timer_start_ms(looped, 1);
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        // Waiting with no alarm, since starting one would walk the damaged list.
        looped.next = &looped;
        proc_wait_event(&looped);
      },
      testing::ExitedWithCode(251), "^\nTimer loop at [0-9a-f]+\n\n$");
}

TEST_F(Timer, EachTickHandsWhatOpenFilesHoldToTheHost) {
  // The file stays open throughout, so the tick and not a close makes the text visible. In text
  // mode "\n" is stored as "\r\n".
  pc::File log = pc::open("node.log", "w");
  ASSERT_TRUE(log.write("a line\n"));
  EXPECT_EQ(read_file("node.log"), "");
  pass_ms(ms_per_tick);
  EXPECT_EQ(read_file("node.log"), "a line\r\n");
}

TEST(Duration, IsShownInDaysHoursMinutesAndSeconds) {
  EXPECT_EQ(format_duration(90061), "1d:01h:01m:01s");
  EXPECT_EQ(format_duration(-61), "-0d:00h:01m:01s");
  EXPECT_EQ(format_duration(0), "0d:00h:00m:00s");
  // The magnitude of INT32_MIN does not fit into an int32_t, so it cannot simply be negated in
  // that type.
  EXPECT_EQ(format_duration(INT32_MIN), "-24855d:03h:14m:08s");
}

}  // namespace
}  // namespace mirt
