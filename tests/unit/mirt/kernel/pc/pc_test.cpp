/*
 * Runs the clock, the keyboard ring and the interrupt controller code against the simulated
 * machine of the pc namespace, with no real hardware. Time moves when a test calls
 * pc::advance_clock, and the tick count follows at clock_update. Mask registers are written first
 * where a test depends on them, because port contents outlast a single call.
 */
#include <gtest/gtest.h>

#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/core/machine.h"
#include "mirt/kernel/pc/irq.h"
#include "mirt/kernel/pc/keyboard.h"
#include "platform/clock.h"
#include "platform/ports.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

using ClockTest = KernelTest;

TEST_F(ClockTest, TicksSinceStartUpGoOnAcrossMidnight) {
  // Start a few ticks before the BIOS count starts again at midnight.
  pc::advance_clock(bios_ticks_per_day - 3 - bios_tick_read());
  clock_start();
  for (uint32_t tick = 1; tick <= 6; ++tick) {
    pc::advance_clock(1);
    clock_update();
    EXPECT_EQ(elapsed_ticks, tick);
  }
  EXPECT_EQ(bios_tick_read(), 3u);

  // The count is looked at every tick, so every midnight is seen.
  pc::advance_clock(bios_ticks_per_day - 1);
  clock_update();
  pc::advance_clock(1);
  clock_update();
  EXPECT_EQ(elapsed_ticks, 6 + bios_ticks_per_day);
}

TEST_F(ClockTest, MillisecondsFollowTheTimerChipOnAnAtAndTicksOtherwise) {
  clock_start();
  const uint32_t before = clock_ms();
  pc::advance_clock(0);
  EXPECT_EQ(clock_ms() - before, 0u);

  // 2184 ticks are two minutes.
  pc::advance_clock(2184);
  clock_update();
  EXPECT_EQ(clock_seconds(), 119u);  // 2184 ticks of the 8254 are 119.99 s
  at_class_machine = false;
  // Without the timer chip a tick counts as a flat 55 ms: 2184 * 55 is 120120 ms, hence 120 s and
  // not 119.
  EXPECT_EQ(clock_ms(), 2184u * 55);
  EXPECT_EQ(clock_seconds(), 120u);
}

TEST_F(ClockTest, SecondsDoNotWrapWhenMillisecondsDo) {
  clock_start();
  // Fifty days are 4,320,000,000 ms, more than 32 bits hold. The millisecond count wraps to about
  // 25,000,000, roughly seven hours, while the seconds stand near 4,320,000.
  constexpr uint64_t fifty_days = 50ull * 24 * 3600 * 1000;
  pc::advance_clock(pc::ms_to_counts(fifty_days) / pc::counts_per_tick);
  EXPECT_LT(clock_ms(), 1000u * 3600 * 24);
  EXPECT_NEAR(clock_seconds(), fifty_days / 1000, 1);
}

TEST(KeyCodes, AreThoseThatTheConsoleActsOn) {
  // Scan codes 59, 61 and 66 give 56 minus the code, as in 56 - 61 = -5; 67 and 68 leave that row.
  const struct {
    uint8_t scan;
    int code;
  } cases[] = {{3, 0},   {59, -3}, {61, -5},  {66, -10},  {67, -13}, {68, -2},
               {72, 15}, {80, 16}, {83, 127}, {113, -13}, {71, -1},  {84, -1}};
  for (const auto& c : cases) EXPECT_EQ(extended_key_code(c.scan), c.code) << int{c.scan};
}

TEST_F(ClockTest, KeysComeThroughTheRingInOrderAndItHoldsNoMoreThanItsSize) {
  // A zero byte announces an extended key, so 0 and 61 come out as the single key -5: four bytes
  // stored, three keys read.
  for (const int byte : {int{'a'}, 0, 61, int{'b'}}) keyboard_ring_store(static_cast<uint8_t>(byte));
  EXPECT_EQ(keyboard_get_key(), 'a');
  EXPECT_EQ(keyboard_get_key(), -5);
  EXPECT_EQ(keyboard_get_key(), 'b');

  for (int i = 0; i < keyboard_ring_size; ++i) EXPECT_TRUE(keyboard_ring_store('x'));
  // A full ring refuses the new byte and keeps the old ones; reading one byte makes room for
  // exactly one more.
  EXPECT_FALSE(keyboard_ring_store('y'));
  EXPECT_EQ(keyboard_read(), 'x');
  EXPECT_TRUE(keyboard_ring_store('y'));
  EXPECT_EQ(keyboard_ring_count(), keyboard_ring_size);
}

TEST(Interrupts, MasksAndVectors) {
  pc::port_write(pc::pic::first_mask, 0xff);
  pc::port_write(pc::pic::second_mask, 0x00);
  EXPECT_EQ(irq_enable(3), 0);
  EXPECT_EQ(pc::port_read(pc::pic::first_mask), 0xf7);
  EXPECT_EQ(irq_is_enabled(3), 1);
  EXPECT_EQ(irq_is_enabled(4), 0);
  EXPECT_EQ(irq_disable(10), 0);
  EXPECT_EQ(pc::port_read(pc::pic::second_mask), 0x04);

  at_class_machine = false;
  const pc::IrqHandler handler = [] {};
  EXPECT_EQ(irq_set_vector(11, handler), 0);
  EXPECT_EQ(irq_get_vector(11), handler);
  // IRQ 11 needs a second controller, so setting its vector marks the machine as AT class.
  EXPECT_TRUE(at_class_machine);
  EXPECT_EQ(irq_set_vector(16, handler), -1);
  EXPECT_EQ(irq_get_vector(16), nullptr);
  EXPECT_EQ(irq_enable(16), -1);

  // Both calls return the new value of the port: 0xf7 with 0x08 set is 0xff, and clearing 0x81
  // from that leaves 0x7e.
  EXPECT_EQ(port_set_bits(pc::pic::first_mask, 0x08), 0xff);
  EXPECT_EQ(port_change_bits(pc::pic::first_mask, 0x81, false), 0x7e);
}

TEST(Machine, TheEndOfAnInterruptGoesToBothControllersWhenTheSecondHasOne) {
  // Empty handlers acknowledge nothing, so a raised line stays closed until eoi_8259. IRQ 11
  // reaches the processor through both controllers, and one call must reopen it together with IRQ
  // 3.
  for (const unsigned irq : {3u, 11u}) pc::set_irq_handler(irq, [] {});
  pc::port_write(pc::pic::first_mask, 0);
  pc::port_write(pc::pic::second_mask, 0);
  pc::raise_irq(3);
  eoi_8259();
  EXPECT_TRUE(pc::irq_is_open(3));
  pc::raise_irq(3);
  pc::raise_irq(11);
  EXPECT_FALSE(pc::irq_is_open(11));
  eoi_8259();
  EXPECT_TRUE(pc::irq_is_open(3));
  EXPECT_TRUE(pc::irq_is_open(11));
}

}  // namespace
}  // namespace mirt
