/*
 * Checks the low-level helpers for arithmetic, checksums, address hashing and the hardware clock.
 * Most are plain functions tested on fixed numbers, without a running kernel. The checksum is also
 * compared with a simple reference over many lengths and offsets. The last test needs the
 * KernelTest fixture, because ticks must have run before it can look at the interrupt stack.
 */
#include "mirt/kernel/core/machine.h"

#include <array>
#include <vector>

#include "mirt/kernel/core/bytes.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

TEST(Machine, LongNumbersAreDividedAndMultipliedInPlace) {
  // The high word comes first, so this is 65536. Divided by 10 it leaves 6553 (0x1999) in place
  // and returns the remainder 6.
  std::array<uint16_t, 2> number{0x0001, 0x0000};
  EXPECT_EQ(multiword_divide(10, number), 6);
  EXPECT_EQ(number, (std::array<uint16_t, 2>{0x0000, 0x1999}));
  // Division by zero returns 0 and leaves the number alone.
  EXPECT_EQ(multiword_divide(0, number), 0);
  EXPECT_EQ(number, (std::array<uint16_t, 2>{0x0000, 0x1999}));

  number = {0x0000, 0x8000};
  EXPECT_EQ(multiword_multiply(2, number), 0);
  EXPECT_EQ(number, (std::array<uint16_t, 2>{0x0001, 0x0000}));
  number = {0xffff, 0xffff};
  // 0xffffffff times 16 is 0xffffffff0: the low 32 bits stay in place and the overflow, 0xf, is
  // returned.
  EXPECT_EQ(multiword_multiply(0x10, number), 0xf);
  EXPECT_EQ(number, (std::array<uint16_t, 2>{0xffff, 0xfff0}));
}

TEST(Machine, AddressesHashToSevenChains) {
  init_address_hash();
  EXPECT_EQ(addr_hash7(0), 0);
  // The four bytes are combined by exclusive or and taken modulo 7: 0x2C is 44, which leaves 2.
  // Two equal bytes cancel out, as in the next case.
  EXPECT_EQ(addr_hash7(0x2C000000), 2);
  EXPECT_EQ(addr_hash7(0x2C002C00), 0);
  EXPECT_EQ(addr_hash7(0xC0A80001), (0xC0 ^ 0xA8 ^ 0x00 ^ 0x01) % 7);
}

TEST(Machine, OnesComplementSumCarriesAroundAndTakesAnOddByteAsHigh) {
  const uint8_t words[] = {0xff, 0xff, 0x00, 0x01};
  // 0xffff + 0x0001 is 0x10000, and the carry is added back in at the bottom.
  EXPECT_EQ(ones_complement_sum(words), 0x0001);
  const uint8_t odd[] = {0x12, 0x34, 0x56};
  EXPECT_EQ(ones_complement_sum(odd), 0x1234 + 0x5600);
  uint8_t field[4];
  EXPECT_EQ(put_be32(field, 0x01020304), field + 4);
  EXPECT_EQ(get_be16(field + 1), 0x0203);
}

// The sum is taken a machine word at a time, so the carries between words, the blocks and the piece
// left at the end are where it could go wrong: it must agree with the plain sum of 16-bit words.
TEST(Machine, OnesComplementSumAgreesWithTheSumOfWordsAtAnyLengthAndPlace) {
  const auto by_words = [](Bytes bytes) {
    uint32_t sum = 0;
    for (size_t i = 0; i < bytes.size(); i += 2) {
      sum += static_cast<uint32_t>(bytes[i] << 8 | (i + 1 < bytes.size() ? bytes[i + 1] : 0));
      // Folding after each addition keeps the sum within 16 bits, so no length can overflow it.
      sum = (sum & 0xffff) + (sum >> 16);
    }
    return static_cast<uint16_t>(sum);
  };
  std::vector<uint8_t> noise(300);
  uint32_t seed = 1;
  for (uint8_t& byte : noise) byte = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
  // Eight offsets cover each alignment within an eight-byte word. Length 0 is included.
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t length = 0; length + offset <= noise.size(); ++length) {
      const Bytes piece = Bytes(noise).subspan(offset, length);
      ASSERT_EQ(ones_complement_sum(piece), by_words(piece)) << "offset " << offset << " length " << length;
    }
  }
  // Every word carries.
  const std::vector<uint8_t> ones(65535, 0xff);
  EXPECT_EQ(ones_complement_sum(ones), by_words(ones));
  EXPECT_EQ(ones_complement_sum(Bytes(ones).first(1500)), 0xffff);
}

TEST(Machine, ThePitCounterFallsThroughATick) {
  uint16_t last = read_pit_counter();
  int rises = 0;
  for (int step = 0; step < 20000; ++step) {
    const uint16_t now = read_pit_counter();
    // The counter runs down, so a rise means it has started over. The 20000 reads may meet that
    // once at most.
    rises += now > last;
    last = now;
  }
  EXPECT_LE(rises, 1);
}

using Clock = KernelTest;

TEST_F(Clock, TheTickRunsOnTheInterruptStack) {
  pass_ms(200);
  // Less than the full size shows that the ticks used this stack, and more than zero that they did
  // not use it up.
  EXPECT_LT(interrupt_stack_free(), interrupt_stack_words);
  EXPECT_GT(interrupt_stack_free(), 0);
  EXPECT_EQ(cpu_type(), 7);
  EXPECT_TRUE(at_class_machine);
  EXPECT_STREQ(multitasker_name(multitasker_kind), "");
}

}  // namespace
}  // namespace mirt
