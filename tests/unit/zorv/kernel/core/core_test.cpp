/*
 * Checks the scheduler, timers, heap, packet buffers and checksum that the rest of the program
 * stands on. The test body is itself a process, so those it creates run when it yields, waits,
 * settles or lets time pass, and the tests use this to place a kill or an alert at an exact
 * moment. Leaks show as a difference in heap_available() before and after. The aliases of NodeTest
 * merely name groups of tests, while Heap brings an arena of its own size.
 */
#include <numeric>

#include "platform/processor.h"
#include "tests/unit/zorv/node_test.h"
#include "zorv/kernel/core/clock.h"

namespace zorv {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

using Process = NodeTest;
using Timer = NodeTest;
using Packets = NodeTest;

/// Runs a function when it goes out of scope.
struct AtExit {
  std::function<void()> action;
  // Also runs while a killed process is being unwound. Destructors are noexcept by default, so an
  // exception leaving the action would end the program.
  ~AtExit() { action(); }
};

// Its address serves as an event that does not occur by itself.
// ASuspendedProcessTakesItsSignalWhenResumed signals it on purpose.
const int never = 0;

TEST_F(Process, SignalsWakeTheLongestWaitersOfThatEventOnly) {
  int events[2];
  std::string order;
  for (const char name : {'a', 'b', 'c', 'd'}) {
    proc_create("waiter", 100, [&, name] {
      // The index is 1 for b and 0 for the others. The first signal, limited to one process,
      // therefore wakes a, the second wakes c and d, and b goes on waiting.
      proc_wait_event(&events[name == 'b']);
      order += name;
    });
  }
  settle();
  EXPECT_EQ(proc_signal_event(&events[0], 1), 1);
  settle();
  EXPECT_EQ(order, "a");
  EXPECT_EQ(proc_signal_event(&events[0]), 2);
  settle();
  EXPECT_EQ(order, "acd");
}

TEST_F(Process, AKillUnwindsTheVictimBeforeItReturnsAndRunsNobodyElse) {
  pass_ms(100);
  const uint32_t level = heap_available();
  bool unwound = false;
  bool bystander_ran = false;
  const Weak<process_record> victim = proc_create("victim", 500, [&] {
    const Packet held = buf_alloc(1000);
    // A process that is being unwound cannot wait any more. The yield must come back without
    // running the bystander, and the wait must return would_block at once, or proc_kill() would
    // hang.
    const AtExit note{[&] {
      proc_yield();
      unwound = proc_wait_event(&never) == wake::would_block;
    }};
    proc_sleep_ms(60'000);
  });
  settle();
  // Ready to run from here on, so it would notice if the kill, or the yield inside the unwinding,
  // gave up the processor.
  proc_create("bystander", 100, [&] { bystander_ran = true; });

  proc_kill(victim);
  EXPECT_TRUE(unwound);
  EXPECT_FALSE(bystander_ran);
  EXPECT_FALSE(victim);
  // Outlasts the victim's sleep of 60 seconds, whose timer must not go off for a process that is
  // gone. The bystander also runs and ends meanwhile, so its memory is back before the comparison.
  pass_ms(61'000);
  EXPECT_EQ(heap_available(), level);
}

TEST_F(Process, EveryWayOfEndingFreesWhatTheBodyHeldAndWakesItsWaiters) {
  const auto held = std::make_shared<int>();
  // Killed before it has run, so its body is not entered, but the copy of held inside the body
  // must still be released.
  proc_kill(proc_create("unborn", 100, [held] { FAIL(); }));
  const Weak<process_record> returns = proc_create("returns", 100, [held] {});
  // The end of a process is signalled on its own record, which is what the loop waits for. The
  // weak pointer then tells that the process is really gone.
  const Weak<process_record> quits = proc_create("quits", 100, [held] { proc_kill(current_process); });
  while (quits) proc_wait_event(quits.get());
  EXPECT_FALSE(returns);
  EXPECT_EQ(held.use_count(), 1);
}

TEST_F(Process, AVictimMayKillItsKiller) {
  Weak<process_record> helper;
  const Weak<process_record> owner = proc_create("owner", 100, [&] {
    // The helper is still inside its own proc_kill(owner) when this kills it. The kill has to hold
    // until that call is over, or the helper would be left in its wait for good.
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

TEST_F(Process, AnAlertDuringAYieldEndsTheNextWait) {
  int value = 0;
  process_record* busy = proc_create("busy", 100, [&] {
    proc_yield();
    value = proc_wait_event(&never);
  });
  proc_yield();
  // The process is ready, not waiting, so the alert has no wait to end and must be kept for the
  // next one.
  proc_alert(busy, wake::aborted);
  settle();
  EXPECT_EQ(value, wake::aborted);
}

TEST_F(Process, ASuspendedProcessTakesItsSignalWhenResumed) {
  bool woke = false;
  process_record* sleeper =
      proc_create("sleeper", 100, [&] { woke = proc_wait_event(&never) == wake::signal; });
  settle();
  proc_suspend(sleeper);
  EXPECT_THAT(run("ps"), testing::ContainsRegex("IWS +[0-9]+ +[0-9]+  sleeper\n"));
  // The suspended waiter counts as woken, hence the 1, but it does not run before it is resumed.
  EXPECT_EQ(proc_signal_event(&never), 1);
  settle();
  EXPECT_FALSE(woke);
  proc_resume(sleeper);
  settle();
  EXPECT_TRUE(woke);
}

TEST_F(Process, ASleepOutlastsSignalsButNotAlerts) {
  std::vector<int> results;
  process_record* sleeper = proc_create("sleeper", 100, [&] {
    for (int i = 0; i < 2; ++i) results.push_back(proc_sleep_ms(5000));
  });
  pass_ms(4800);
  // Comes 4.8 seconds into the first sleep, which goes on and returns 0 after 5. At 5.1 seconds
  // the second sleep is under way, and the alert ends it with -1.
  proc_signal_event(sleeper);
  settle();
  EXPECT_TRUE(results.empty());
  pass_ms(300);
  proc_alert(sleeper, wake::aborted);
  settle();
  EXPECT_THAT(results, ElementsAre(0, -1));
}

TEST_F(Timer, FiresInOrderOfExpiryAndLatestStartFirst) {
  std::string order;
  timer_record a([&] { order += 'a'; }), b([&] { order += 'b'; }), c([&] { order += 'c'; });
  timer_record off([&] { order += '!'; }), stopped([&] { order += '!'; });
  timer_start_ms(c, 55);
  timer_start_ms(a, 1);
  timer_start_ms(stopped, 1);
  timer_start_ms(b, 54);
  timer_start_ms(off, 0);
  timer_stop(stopped);
  // Times are rounded up to ticks of the PC's timer, about 54.9 ms. 55 ms takes two of them, 109
  // after cutting the fraction, while 1 and 54 ms take one. So a and b fall due together, and b,
  // started later, goes first.
  EXPECT_EQ(timer_read_ms(c), 109u);
  pass_ms(200);
  EXPECT_EQ(order, "bac");
  EXPECT_EQ(a.state, TimerState::expired);
}

TEST_F(Timer, MayFreeItselfAndOthersThatAreDue) {
  int fired = 0;
  auto first = std::make_unique<timer_record>([&] { ++fired; });
  auto second = std::make_unique<timer_record>();
  // Started last, this timer fires first. It destroys the other one, which is due in the same
  // tick, and then itself, and goes on using its captured string. The function must therefore
  // outlive its record.
  second->function = [&, mark = std::string(100, 'x')] {
    first.reset();
    second.reset();
    fired += mark.back() == 'x';
  };
  timer_start_ms(*first, 100);
  timer_start_ms(*second, 100);
  pass_ms(200);
  EXPECT_EQ(fired, 1);
}

struct Heap : NodeTest {
  Heap() : NodeTest(128) { pass_ms(100); }

  static std::vector<HeapBytes> exhaust() {
    std::vector<HeapBytes> blocks;
    // The small size fills the gaps that the large one leaves, so afterwards even a request for 8
    // bytes fails.
    for (const size_t size : {1000, 8}) {
      while (void* block = heap_malloc(size)) blocks.emplace_back(block);
    }
    return blocks;
  }
};

TEST_F(Heap, BlocksNeverOverlapAndAllComeBack) {
  const uint32_t level = heap_available();
  std::vector<std::pair<HeapBytes, size_t>> blocks(60);
  for (unsigned round = 0, random = 1; round < 5000; ++round, random = random * 1103515245 + 12345) {
    const size_t slot = (random >> 8) % blocks.size();
    auto& [block, size] = blocks[slot];
    const auto* bytes = static_cast<uint8_t*>(block.get());
    // A block is filled with the number of its slot, so another block reaching into it would
    // change the count. A slot not used yet has a null block and size 0, which passes as well.
    ASSERT_EQ(static_cast<size_t>(std::count(bytes, bytes + size, slot)), size);
    size = 1 + (random >> 16) % 700;
    block.reset(heap_malloc(size));
    std::fill_n(static_cast<uint8_t*>(block.get()), size, slot);
  }
  blocks.clear();
  EXPECT_EQ(heap_available(), level);
  // Neighbouring free blocks must have been joined again, or 5000 rounds would leave a long list
  // of fragments.
  EXPECT_LE(heap_free_list().size(), 3u);
}

TEST_F(Heap, ShortageIsCollectedAndWaitersGoOnWhenMemoryReturns) {
  EXPECT_EQ(heap_malloc(40'000), nullptr);
  bool served = false;
  // Asks for the size that has just failed, but waits for it. The temporary owner gives the block
  // back as soon as the answer is known.
  proc_create("hungry", 100, [&] { served = HeapBytes(heap_alloc_wait(40'000)) != nullptr; });
  auto blocks = exhaust();
  EXPECT_EQ(proc_create("late", 100, [] {}), nullptr);
  pass_ms(1500);
  EXPECT_FALSE(served);
  EXPECT_EQ(heap_counters.red, 1u);

  blocks.clear();
  settle();
  EXPECT_TRUE(served);
  EXPECT_THAT(run("memory"), HasSubstr("garbage collections yellow 0, red 1\n"));
}

TEST_F(Heap, AHeaderCanBePushedWithNothingLeft) {
  Packet packet = buf_from_data(bytes_of("data"));
  const auto blocks = exhaust();
  // The heap has nothing left, so the header must find room without it. The count of invalid frees
  // then shows that the packet is still released properly.
  std::fill_n(buf_push_header(packet, 2).begin(), 2, 'h');
  EXPECT_EQ(buf_to_text(packet), "hhdata");
  packet = {};
  EXPECT_EQ(heap_counters.invalid_frees, 0u);
}

TEST_F(Heap, ASecondFreeIsReportedAndDoesNoHarm) {
  void* block = heap_malloc(100);
  const HeapBytes above(heap_malloc(20'000));
  heap_free(block);
  const uint32_t level = heap_available();
  heap_free(block);
  EXPECT_THAT(take_output(), HasSubstr("free: WARNING! invalid pointer"));
  EXPECT_EQ(heap_available(), level);
}

#ifdef VEK_SANITIZE
TEST_F(Heap, TheSanitizerSeesInsideTheArena) {
  // Volatile keeps the compiler from dropping the stray writes. Byte 20 is the first one past the
  // block but still inside the arena, so the sanitizer sees it only if the heap marks its blocks.
  auto* block = static_cast<volatile char*>(heap_malloc(20));
  EXPECT_DEATH(block[20] = 1, "AddressSanitizer");
  heap_free(const_cast<char*>(block));
  EXPECT_DEATH(block[0] = 1, "AddressSanitizer");
}
#endif

Packet chain_of(std::initializer_list<std::string_view> pieces) {
  Packet packet;
  for (const auto piece : pieces) buf_append(packet, buf_from_data(bytes_of(piece)));
  return packet;
}

TEST_F(Packets, SharedRangesOutliveTheirSourceAndNeverWriteIntoIt) {
  pass_ms(100);
  const uint32_t level = heap_available();
  const std::string text = "abcdefghi";
  for (size_t offset = 0; offset <= text.size(); ++offset) {
    for (size_t length = 0; length <= text.size(); ++length) {
      Packet source = chain_of({"abc", "", "defg", "hi"});
      Packet range = buf_dup_range(buf_dup_range(source), offset, length);
      buf_push_header(range, 1)[0] = '>';
      EXPECT_EQ(buf_to_text(source), text);

      // With offset 2 and length 5 the source shrinks to "abcde" and then to "cde", while the
      // range keeps "cdefg". With offset 7 and length 3 nothing is left of the source, and the
      // range is cut at the end to "hi".
      buf_trim(source, length);
      buf_discard(source, offset);
      buf_append(source, chain_of({"!"}));
      EXPECT_EQ(buf_to_text(source), text.substr(offset, length - std::min(offset, length)) + "!");
      source = {};
      EXPECT_EQ(buf_to_text(range), ">" + text.substr(offset, length));
    }
  }
  EXPECT_EQ(heap_available(), level);
}

TEST_F(Packets, FieldsArePulledAcrossBuffers) {
  Packet packet = chain_of({"\x01", "\x02\x03", "\x04\x05"});
  // Asking for more than the five bytes there are takes nothing, as the next pull shows by
  // starting at the first byte. buf_pull_be16() differs: with one byte left it fails and uses that
  // byte up.
  EXPECT_FALSE(buf_pull<6>(packet));
  EXPECT_EQ(buf_pull_be32(packet), 0x01020304u);
  EXPECT_EQ(buf_pull_be16(packet), -1);
  EXPECT_FALSE(packet);
}

TEST_F(Packets, InterruptHandlersLiveOnThePool) {
  const auto in_handler = [](size_t size) {
    pc::set_interrupts_enabled(false);
    Packet packet = buf_alloc(size);
    pc::set_interrupts_enabled(true);
    return packet;
  };
  EXPECT_FALSE(in_handler(3000));
  run("memory ibufsize 3000");
  pass_ms(1);
  // Each packet is freed at the end of its statement, yet the pool is empty after five. Freed
  // buffers do not go straight back to it, so the request for a single byte fails too and makes
  // the second failure counted below.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(in_handler(3000).room().size(), 3000u);
  EXPECT_FALSE(in_handler(1));
  EXPECT_THAT(run("memory status"), HasSubstr("Intqlen 0 Ibufsize 3000 Iminfree 0 Ibuffail 2 Imaxrq 3000\n"));
}

TEST(Checksum, MatchesTheWordByWordSumAtEveryLength) {
  std::vector<uint8_t> bytes(100);
  std::iota(bytes.begin(), bytes.end(), 200);
  for (size_t length = 0; length < bytes.size(); ++length) {
    uint32_t sum = 0;
    // Starts at bytes[1] to have the data at an odd offset. An odd last byte counts as the high
    // half of a word: for length 3, 0xC9CA + 0xCB00 = 0x194CA, which folds to 0x94CB.
    for (size_t i = 0; i < length; ++i) sum += bytes[i + 1] << (i % 2 ? 0 : 8);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    EXPECT_EQ(ones_complement_sum(Bytes(bytes).subspan(1, length)), sum) << length;
  }
}

}  // namespace
}  // namespace zorv
