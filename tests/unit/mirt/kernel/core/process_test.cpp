/*
 * Tests the scheduler: waiting and signalling, alerts, suspension, sleeping, killing, locks and
 * stack checks. proc_create merely makes a process ready; its body runs once the test gives way
 * through settle or pass_ms, so what a test does before that happens to a process that has not
 * started. Bodies report back through captured locals of the test. Weak references become empty
 * when their process is gone, which is how the tests see that it ended.
 */
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/core/packet.h"
#include "mirt/kernel/socket/socket.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

using testing::ElementsAre;

using Process = KernelTest;

/// Runs a function when it goes out of scope.
struct AtExit {
  std::function<void()> action;
  ~AtExit() { action(); }
};

// Only its address counts, as an event. Nobody signals it unless a test does so itself.
const int never = 0;

TEST_F(Process, ASignalWakesTheWaitersOfItsEventInTheOrderTheyCame) {
  int events[2];
  std::string order;
  for (const char name : {'a', 'b', 'c', 'd'}) {
    proc_create("waiter", 100, [&, name] {
      // The comparison picks the second event for 'b' and the first for the others, so 'b' must
      // sleep through all the signals here.
      proc_wait_event(&events[name == 'b']);
      order += name;
    });
  }
  settle();
  // The second argument limits how many are woken, and the result tells how many were.
  EXPECT_EQ(proc_signal_event(&events[0], 1), 1);
  settle();
  EXPECT_EQ(order, "a");
  EXPECT_EQ(proc_signal_event(&events[0]), 2);
  // Those just woken have not run yet, but they no longer count as waiters.
  EXPECT_EQ(proc_signal_event(&events[0]), 0);
  settle();
  EXPECT_EQ(order, "acd");
  EXPECT_EQ(proc_signal_event(nullptr), 0);
}

// A signal that finds nobody learns which events are still waited on; the waiters of the others, and
// those that wait again after their wake, must all be found by the next signals all the same.
TEST_F(Process, SignalsThatFindNobodyLoseNoneOfTheWaiters) {
  constexpr int count = 100;
  std::vector<int> events(count), unwaited(count), wakes(count);
  for (int i = 0; i < count; ++i) {
    proc_create("waiter", 100, [&, i] {
      for (;;) {
        proc_wait_event(&events[static_cast<size_t>(i)]);
        ++wakes[static_cast<size_t>(i)];
      }
    });
  }
  settle();
  // The second round finds each waiter again after it has looped back into its wait.
  for (int round = 1; round <= 2; ++round) {
    for (int i = 0; i < count; ++i) {
      // This signal finds nobody and comes right before one that must find exactly one waiter, so
      // a waiter lost by the first shows at once.
      EXPECT_EQ(proc_signal_event(&unwaited[static_cast<size_t>(i)]), 0);
      ASSERT_EQ(proc_signal_event(&events[static_cast<size_t>(i)]), 1) << "waiter " << i;
      settle();
      ASSERT_EQ(wakes[static_cast<size_t>(i)], round);
    }
  }
}

TEST_F(Process, AYieldWithNothingReadyReturnsAtOnce) {
  const uint32_t before = clock_ms();
  // Waiting for a null event is a yield. It reports a signal although none was sent.
  EXPECT_EQ(proc_wait_event(nullptr), wake::signal);
  EXPECT_EQ(clock_ms(), before);
}

TEST_F(Process, AnAlertEndsAWaitOrTheYieldInWhichItCame) {
  std::vector<int> values;
  process_record* waiter = proc_create("waiter", 100, [&] { values.push_back(proc_wait_event(&never)); });
  process_record* ready = proc_create("ready", 100, [&] { values.push_back(proc_wait_event(nullptr)); });
  // This process has not run yet, so the alert has to be kept until its first yield returns it.
  proc_alert(ready, 5);
  settle();
  proc_alert(waiter, 7);
  settle();
  EXPECT_THAT(values, ElementsAre(5, 7));
}

TEST_F(Process, ASuspendedWaiterTakesItsSignalButRunsOnlyWhenResumed) {
  bool woke = false;
  process_record* sleeper =
      proc_create("sleeper", 100, [&] { woke = proc_wait_event(&never) == wake::signal; });
  settle();
  proc_suspend(sleeper);
  // Waiting and suspended are separate states. The signal ends the first, and the process still
  // cannot run until proc_resume ends the second.
  EXPECT_TRUE(sleeper->waiting && sleeper->suspended);
  EXPECT_EQ(proc_signal_event(&never), 1);
  EXPECT_FALSE(sleeper->waiting);
  settle();
  EXPECT_FALSE(woke);
  proc_resume(sleeper);
  settle();
  EXPECT_TRUE(woke);
}

TEST_F(Process, AProcessThatSuspendsItselfWaitsForItsResume) {
  std::string steps;
  process_record* self = proc_create("self", 100, [&] {
    steps += 'a';
    // Control leaves the process inside this call, so the next step is not reached before the
    // resume.
    proc_suspend(current_process);
    steps += 'b';
  });
  settle();
  EXPECT_EQ(steps, "a");
  proc_resume(self);
  settle();
  EXPECT_EQ(steps, "ab");
}

TEST_F(Process, ASleepOutlastsSignalsButNotAlerts) {
  std::vector<int> results;
  process_record* sleeper = proc_create("sleeper", 100, [&] {
    for (int i = 0; i < 2; ++i) results.push_back(proc_sleep_ms(5000));
  });
  pass_ms(4800);
  // The process record's own address is used as the event here, and the sleep must still last its
  // full time.
  proc_signal_event(sleeper);
  settle();
  EXPECT_TRUE(results.empty());
  pass_ms(300);
  proc_alert(sleeper, 3);
  settle();
  // The first sleep ran its 5000 ms and gives 0. The second was cut short about 100 ms in and
  // gives -1, not the alert's value 3.
  EXPECT_THAT(results, ElementsAre(0, -1));
  EXPECT_EQ(proc_sleep_ms(0), 0);
}

TEST_F(Process, AnAlarmEndsAWaitWithItsOwnValue) {
  int value = 0;
  uint32_t took = 0;
  proc_create("alarmed", 100, [&] {
    const uint32_t start = clock_ms();
    proc_alarm_ms(1000);
    value = proc_wait_event(&never);
    took = clock_ms() - start;
  });
  pass_ms(2000);
  EXPECT_EQ(value, wake::alarm);
  EXPECT_GE(took, 1000u);
  // A delay is rounded up to whole ticks and one more is added, so the alarm may be late by up to
  // two ticks but must not be early.
  EXPECT_LE(took, 1000u + 2 * ms_per_tick);
}

TEST_F(Process, EveryWayOfEndingFreesWhatTheBodyHeldAndWakesItsWaiters) {
  pass_ms(100);
  const uint32_t allocs = heap_counters.allocations - heap_counters.frees;
  // Each body holds a copy of this pointer, so a use count of 1 at the end proves that all the
  // bodies were destroyed.
  const auto held = std::make_shared<int>();
  // Killed before it first runs, the body must be freed without being called.
  proc_kill(proc_create("unborn", 100, [held] { FAIL(); }));
  const Weak<process_record> returns =
      proc_create("returns", 100, [held] { const Packet packet = buf_alloc(100); });
  const Weak<process_record> quits = proc_create("quits", 100, [held] { proc_kill_self(); });
  const Weak<process_record> killed = proc_create("killed", 100, [held] { proc_wait_event(&never); });
  settle();
  EXPECT_FALSE(returns);
  EXPECT_FALSE(quits);
  proc_kill(killed);
  EXPECT_FALSE(killed);
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_EQ(heap_counters.allocations - heap_counters.frees, allocs);
}

TEST_F(Process, AKillUnwindsTheVictimBeforeItReturnsAndRunsNobodyElse) {
  bool unwound = false;
  bool bystander_ran = false;
  const Weak<process_record> victim = proc_create("victim", 500, [&] {
    const AtExit note{[&] {
      // While a process is being unwound, neither call may block: the yield comes back and the
      // wait returns would_block at once. Otherwise a destructor could keep the killer waiting.
      proc_yield();
      unwound = proc_wait_event(&never) == wake::would_block;
    }};
    proc_sleep_ms(60'000);
  });
  settle();
  // This process is ready before the kill, so it would run if proc_kill let others in while the
  // victim unwinds.
  proc_create("bystander", 100, [&] { bystander_ran = true; });
  proc_kill(victim);
  EXPECT_TRUE(unwound);
  EXPECT_FALSE(bystander_ran);
  EXPECT_FALSE(victim);
}

TEST_F(Process, WhatEndsOrHasEndedCannotBeKilledAlertedOrResumedAgain) {
  // A record that names a process (a session's, an interface's) may outlive it until the killer runs.
  process_record* raw = nullptr;
  bool tried = false;
  const Weak<process_record> ended = proc_create("ended", 100, [] {});
  // The raw pointer does not notice the end of its process, unlike the Weak reference next to it.
  raw = ended;
  const Weak<process_record> unwinding = proc_create("unwinding", 100, [&] {
    const AtExit last{[&] {
      // This runs when the process is already being killed, so both calls must have no effect.
      proc_kill(current_process);
      proc_alert(current_process, 4);
    }};
    proc_wait_event(&never);
  });
  // Created last, so that by its turn the first process has ended and the second has reached its
  // wait.
  proc_create("bystander", 100, [&] {
    proc_kill(raw);
    proc_alert(raw, 4);
    proc_resume(raw);
    tried = true;
    proc_kill(unwinding);
  });
  settle();
  EXPECT_TRUE(tried);
  EXPECT_FALSE(ended);
  EXPECT_FALSE(unwinding);
}

TEST_F(Process, AVictimThatWaitsOnItsOwnSocketIsTakenOffItsQueueBeforeTheSocketIsShut) {
  const Socket pipe = Socket::adopt(sock_create(sock_family::local, sock_kind::stream));
  bool unwound = false;
  const Weak<process_record> victim = proc_create("victim", 300, [&] {
    // The victim owns the socket it then waits on, so its end has to deal with both the wait and
    // the socket.
    sock_set_owner(pipe, current_process);
    const AtExit note{[&] { unwound = true; }};
    Packet chain;
    sock_recv_buffer(pipe, &chain);
  });
  settle();
  proc_kill(victim);
  EXPECT_FALSE(victim);
  EXPECT_TRUE(unwound);
  settle();
  // The send fails because the socket was shut along with its owner.
  EXPECT_EQ(sock_send_buffer(pipe, buf_from_data(bytes_of("x"))), -1);
}

TEST_F(Process, AVictimMayKillItsKiller) {
  Weak<process_record> helper;
  const Weak<process_record> owner = proc_create("owner", 100, [&] {
    // This runs while the helper is still inside its own proc_kill of the owner. Both must end,
    // and neither may wait for the other. helper is captured by reference, as it is set after this
    // process is created.
    const AtExit end_helper{[&] { proc_kill(helper); }};
    proc_wait_event(&never);
  });
  helper = proc_create("helper", 100, [&] {
    proc_kill(owner);
    proc_wait_event(&never);
  });
  settle();
  EXPECT_FALSE(owner);
  EXPECT_FALSE(helper);
}

TEST_F(Process, ALockIsTakenInTurn) {
  int16_t lock = 0;
  std::string order;
  for (const char name : {'a', 'b', 'c'}) {
    proc_create("user", 100, [&, name] {
      // The lock is kept across the sleep, so a letter from another process between two equal ones
      // would show two holders at once.
      resource_lock(lock, true);
      order += name;
      proc_sleep_ms(100);
      order += name;
      resource_unlock(lock);
    });
  }
  pass_ms(1000);
  EXPECT_EQ(order, "aabbcc");
  EXPECT_EQ(lock, 0);
  // Unlocking a free lock returns 0 and does not take the count below zero.
  EXPECT_EQ(resource_unlock(lock), 0);
  EXPECT_EQ(lock, 0);
}

TEST_F(Process, ALockThatCannotBeWaitedForIsNotTaken) {
  int16_t lock = 0;
  int result = 0;
  proc_create("holder", 100, [&] {
    resource_lock(lock, true);
    proc_sleep_ms(100);
    resource_unlock(lock);
  });
  settle();
  {
    // While this object exists, a call that would have to wait gives up. The lock keeps the
    // holder's count of 1, and the scope ends before the holder is given time to finish.
    const NoWait in_a_hurry;
    result = resource_lock(lock, true);
  }
  EXPECT_EQ(result, -1);
  EXPECT_EQ(lock, 1);
  pass_ms(200);
  EXPECT_EQ(lock, 0);
  EXPECT_EQ(resource_lock(lock, true), 0);
  EXPECT_EQ(lock, 1);
}

TEST_F(Process, NamesAreCut) {
  process_record* named = proc_create("a name of more than sixteen", 100, [] {});
  // Sixteen characters are kept, whether the name comes from proc_create or proc_rename.
  EXPECT_EQ(named->name, "a name of more t");
  proc_rename(named, "another long name here");
  EXPECT_EQ(named->name, "another long nam");
}

// Uses at least 256 bytes of stack for each call. The volatile array and the addition after the
// call keep the compiler from turning the recursion into a loop, and the depth limit lies far
// beyond what the stack can hold.
int deeper(int depth) {
  volatile char frame[256] = {};
  frame[0] = static_cast<char>(depth);
  return depth > 1'000'000'000 ? frame[0] : deeper(depth + 1) + frame[0];
}

TEST_F(Process, AStackThatReachesItsGuardEndsTheProgramWith254) {
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        proc_create("deep", 300, [] { deeper(0); });
        settle();
      },
      testing::ExitedWithCode(254),
      "\nStack violation, process deep\nSP=[0-9a-f]+, legal stack range \\[[0-9a-f]+,[0-9a-f]+\\] "
      "stksize=300, maxstk=300\n\n$");
}

}  // namespace
}  // namespace mirt
