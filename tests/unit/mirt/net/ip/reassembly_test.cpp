/*
 * Feeds slices of one 100-byte pattern to ip_reassemble and compares what comes out with the
 * pattern. The offer helper builds the header for a slice and returns the datagram once it is
 * complete, so a test is mostly a sequence of offers. Between offers the tests look at the list of
 * pending reassemblies, the memory they hold and the counters, and move the clock to make them
 * expire.
 */
#include "mirt/net/ip/reassembly.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "mirt/net/ip/ip.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

using Data = std::vector<uint8_t>;

// The values repeat every 251 bytes rather than every 256, so data displaced by a power of two
// does not match: byte 256 holds 5, not 0.
Data counting(size_t length) {
  Data data(length);
  for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(i % 251);
  return data;
}

class ReassemblyTest : public KernelTest {
 protected:
  const Data whole = counting(100);
  // Counter values from before the test body; the tests compare against these, not against zero.
  uint32_t reqds = ip_mib[IpMib::reasm_reqds];
  uint32_t oks = ip_mib[IpMib::reasm_oks];
  uint32_t fails = ip_mib[IpMib::reasm_fails];

  /// Offers bytes [from, to) of `whole` as a fragment; the datagram when it is complete.
  std::optional<Data> offer(size_t from, size_t to, bool mf, uint16_t id = 1) {
    ip_header ip{.length = static_cast<uint16_t>(20 + to - from),
                 .id = id,
                 .offset = static_cast<uint16_t>(from),
                 .mf = mf,
                 .protocol = 17,
                 .source = 0x0a000002,
                 .dest = 0x0a000001};
    Packet data = buf_from_data(Bytes(whole).subspan(from, to - from));
    // Both arguments are changed on completion: the header then describes the whole datagram and
    // data holds its payload.
    if (!ip_reassemble(ip, data)) return std::nullopt;
    EXPECT_EQ(ip.length, 20 + data.length());
    EXPECT_FALSE(ip.mf);
    EXPECT_EQ(ip.offset, 0);
    return buf_to_data(data);
  }
};

TEST_F(ReassemblyTest, AnyOrderAndOverlapGiveTheSameDatagram) {
  struct Piece {
    size_t from, to;
  };
  const std::vector<std::vector<Piece>> orders = {
      {{0, 40}, {40, 80}, {80, 100}},         {{80, 100}, {40, 80}, {0, 40}},
      {{40, 80}, {80, 100}, {0, 40}},         {{0, 48}, {24, 72}, {64, 100}},  // each overlaps the next
      {{24, 72}, {64, 100}, {0, 48}},         {{8, 16}, {40, 48}, {0, 100}},   // one covers the rest
      {{0, 8}, {16, 24}, {32, 40}, {8, 100}},  // one fills every gap and joins them all
      {{80, 100}, {8, 16}, {0, 8}, {16, 80}},
  };
  uint16_t id = 100;
  for (const auto& order : orders) {
    // A new id for each order keeps its fragments apart from those of the order before.
    ++id;
    std::optional<Data> datagram;
    for (size_t i = 0; i < order.size(); ++i) {
      EXPECT_FALSE(datagram) << "complete too soon, order " << id;
      // MF is clear just for a piece that ends at 100. With {80, 100} first the end is known at
      // once, but the gap below 80 still holds completion back.
      datagram = offer(order[i].from, order[i].to, order[i].to != whole.size(), id);
    }
    ASSERT_TRUE(datagram) << "order " << id;
    EXPECT_EQ(*datagram, whole) << "order " << id;
  }
  EXPECT_TRUE(reassemblies().empty());
  EXPECT_EQ(reassembly_held(), 0u);
  EXPECT_EQ(ip_mib[IpMib::reasm_oks] - oks, orders.size());
  EXPECT_EQ(ip_mib[IpMib::reasm_fails], fails);
}

TEST_F(ReassemblyTest, ADuplicateInsideHeldDataChangesNothing) {
  EXPECT_FALSE(offer(0, 64, true));
  EXPECT_FALSE(offer(8, 32, true));
  ASSERT_EQ(reassemblies().size(), 1u);
  // This refers into the pending reassembly, so it must not be used after the last offer below,
  // which completes the datagram and ends that reassembly.
  const auto& fragments = reassemblies().front()->fragments;
  ASSERT_EQ(fragments.size(), 1u);
  EXPECT_EQ(fragments[0].offset, 0);
  // The end is exclusive: bytes 0 to 63 give 64.
  EXPECT_EQ(fragments[0].last, 64);
  EXPECT_EQ(offer(64, 100, false), whole);
}

TEST_F(ReassemblyTest, OnlyTheLastFragmentCompletesAndItsEndCutsTheRest) {
  // A run from 0 that is all there is still waits for the fragment without MF.
  EXPECT_FALSE(offer(0, 100, true));
  EXPECT_EQ(reassemblies().size(), 1u);
  // Bytes held past the end that the last fragment gives are not part of the datagram.
  const auto datagram = offer(40, 60, false);
  ASSERT_TRUE(datagram);
  EXPECT_EQ(*datagram, counting(60));
}

TEST_F(ReassemblyTest, AWholeDatagramEndsAPendingReassembly) {
  EXPECT_FALSE(offer(0, 40, true));
  // Offset 0 without MF is complete by itself. It counts as a success for the pending reassembly
  // with the same id, but not as another fragment received.
  EXPECT_EQ(offer(0, 100, false), whole);
  EXPECT_TRUE(reassemblies().empty());
  EXPECT_EQ(ip_mib[IpMib::reasm_oks] - oks, 1u);
  EXPECT_EQ(ip_mib[IpMib::reasm_reqds] - reqds, 1u);
}

TEST_F(ReassemblyTest, SilenceForTheTimeoutFreesTheFragments) {
  EXPECT_FALSE(offer(0, 40, true));
  pass_ms(20'000);
  EXPECT_FALSE(offer(40, 80, true));  // restarts the full time
  pass_ms(20'000);
  ASSERT_EQ(reassemblies().size(), 1u);
  // 40 s have passed since the first fragment but 20 s since the second, so a timer that had not
  // been restarted would have run out.
  EXPECT_GT(timer_read_ms(reassemblies().front()->timer), 5'000u);
  pass_ms(11'000);
  EXPECT_TRUE(reassemblies().empty());
  EXPECT_EQ(reassembly_held(), 0u);
  EXPECT_EQ(ip_mib[IpMib::reasm_fails] - fails, 1u);
}

TEST_F(ReassemblyTest, FragmentsHeldStayUnderASixteenthOfTheHeap) {
  // Each offer takes a new id and so starts a reassembly of its own that never completes. The
  // bound of 60000 ends the loop before the 16-bit id can wrap if no fragment is refused.
  uint16_t id = 1000;
  while (ip_mib[IpMib::reasm_fails] == fails && id < 60000) EXPECT_FALSE(offer(0, 96, true, ++id));
  for (int more = 0; more < 10; ++more) EXPECT_FALSE(offer(0, 96, true, ++id));
  // Refusal comes near the limit and leaves what is already held in place.
  EXPECT_GT(reassembly_held(), reassembly_limit() * 9 / 10);
  EXPECT_LT(reassembly_held(), reassembly_limit());
  EXPECT_GT(ip_mib[IpMib::reasm_fails], fails);
  // A datagram that is no fragment still passes.
  EXPECT_EQ(offer(0, 100, false, 1), whole);
  pass_ms(31'000);
  EXPECT_TRUE(reassemblies().empty());
  EXPECT_EQ(reassembly_held(), 0u);
}

}  // namespace
}  // namespace mirt
