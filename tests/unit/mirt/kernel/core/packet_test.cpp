/*
 * Tests packets as chains of buffers: sharing ranges, pulling fields, trimming, queueing and
 * refilling the interrupt pool. chain_of decides where the borders between buffers fall, so that
 * an operation has to cross them. Comparing heap_core_left before and after shows whether shared
 * memory came back. The pool tests change the global interrupt_pool and heap_settings, and put
 * both back before they check their results.
 */
#include "mirt/kernel/core/packet.h"

#include <initializer_list>
#include <string>
#include <string_view>

#include "mirt/kernel/core/heap.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

using Packets = KernelTest;

// Makes one buffer for each piece, even an empty one, so the list fixes the inner layout as well
// as the text.
Packet chain_of(std::initializer_list<std::string_view> pieces) {
  Packet packet;
  for (const auto piece : pieces) buf_append(packet, buf_from_data(bytes_of(piece)));
  return packet;
}

TEST_F(Packets, SharedRangesOutliveTheirSourceAndNeverWriteIntoIt) {
  pass_ms(100);
  const uint32_t level = heap_core_left();
  const std::string text = "abcdefghi";
  for (size_t offset = 0; offset <= text.size(); ++offset) {
    for (size_t length = 0; length <= text.size(); ++length) {
      Packet source = chain_of({"abc", "", "defg", "hi"});
      // The range is a copy of a copy, so the data has several holders when the header is put in
      // front of it.
      Packet range = buf_dup_range(buf_dup_range(source), offset, length);
      buf_push_header(range, 1)[0] = '>';
      EXPECT_EQ(buf_to_text(source), text);

      // With offset 2 and length 5, the source is cut to "abcde" and then to "cde", which gives
      // "cde!", while the range must still read ">cdefg". With offset 7 and length 3 nothing but
      // "!" is left.
      buf_trim(source, length);
      buf_discard(source, offset);
      buf_append(source, chain_of({"!"}));
      EXPECT_EQ(buf_to_text(source), text.substr(offset, length - std::min(offset, length)) + "!");
      // From here on the range alone keeps the shared data alive.
      source = {};
      EXPECT_EQ(buf_to_text(range), ">" + text.substr(offset, length));
    }
  }
  EXPECT_EQ(heap_core_left(), level);
}

TEST_F(Packets, FieldsArePulledAcrossBuffersAndAShortOneUsesUpTheRest) {
  Packet packet = chain_of({"\x01", "\x02\x03", "\x04\x05"});
  // Six bytes are asked for and five are there. This pull fails without using anything up, as the
  // next one still gets the first four.
  EXPECT_FALSE(buf_pull<6>(packet));
  EXPECT_EQ(buf_pull_be32(packet), 0x01020304u);
  // One byte is left. Unlike the pull of a fixed block above, a short number uses up the rest and
  // then reports failure.
  EXPECT_EQ(buf_pull_be16(packet), -1);
  EXPECT_FALSE(packet);
  EXPECT_EQ(buf_pull_byte(packet), -1);
  Packet three = chain_of({"ab", "c"});
  // A short 32-bit field gives 0, which the value alone cannot tell from a real zero.
  EXPECT_EQ(buf_pull_be32(three), 0u);
  EXPECT_FALSE(three);
}

TEST_F(Packets, TrimmingToNothingFreesAndBeyondTheEndChangesNothing) {
  Packet packet = chain_of({"abc", "def"});
  buf_trim(packet, 10);
  EXPECT_EQ(buf_to_text(packet), "abcdef");
  buf_trim(packet, 4);
  EXPECT_EQ(buf_to_text(packet), "abcd");
  buf_trim(packet, 0);
  EXPECT_FALSE(packet);
}

TEST_F(Packets, AQueueWakesOneReaderForEachPacket) {
  PacketQueue queue;
  std::string read;
  for (const char name : {'a', 'b'}) {
    // The name is captured by value because the body first runs after the loop has moved on. Each
    // reader takes one packet and ends.
    proc_create("reader", 100, [&, name] {
      while (queue.empty()) proc_wait_event(&queue);
      read += name + buf_to_text(buf_dequeue(queue));
    });
  }
  settle();
  buf_enqueue(queue, buf_from_data(bytes_of("1")));
  // An empty packet is not queued; otherwise the second reader would have added a bare "b".
  buf_enqueue(queue, Packet());
  settle();
  EXPECT_EQ(read, "a1");
  buf_enqueue(queue, buf_from_data(bytes_of("2")));
  settle();
  EXPECT_EQ(read, "a1b2");
  EXPECT_FALSE(buf_dequeue(queue));
}

TEST_F(Packets, WhileMemoryIsScarceThePoolIsRefilledOnlyAsFarAsLeavesHalfTheRoomAboveTheGuard) {
  const InterruptPool settings = interrupt_pool;
  const uint32_t threshold = heap_settings.threshold;
  interrupt_pool_empty();
  // Buffers too large for any hole, so that each is taken from the room above the heap.
  interrupt_pool.ibufsize = 60000;
  const uint64_t buffer = sizeof(packet_buffer) + interrupt_pool.ibufsize;
  // One and a half thresholds, and room for three buffers above them.
  heap_settings.threshold = static_cast<uint32_t>((heap_core_left() - 3 * buffer - buffer / 2) * 2 / 3);
  interrupt_pool_refill();
  const int scarce_refill = interrupt_pool.intqlen;
  EXPECT_GE(uint64_t{heap_core_left()}, uint64_t{heap_settings.threshold} * 3 / 2);
  heap_settings.threshold = threshold;
  interrupt_pool_refill();
  const int full_refill = interrupt_pool.intqlen;
  // The large buffers have to go before the usual buffer size returns.
  interrupt_pool_empty();
  interrupt_pool = settings;
  EXPECT_EQ(scarce_refill, 3);
  EXPECT_EQ(full_refill, interrupt_pool.nibufs);
}

TEST_F(Packets, WhileMemoryIsScarceThePoolStillTakesBuffersFromAHoleBelowTheTop) {
  const InterruptPool settings = interrupt_pool;
  const uint32_t threshold = heap_settings.threshold;
  interrupt_pool_empty();
  // Room for the whole pool in a hole, below a block that stays.
  void* hole = heap_alloc(64 * 1024);
  // Without this block the freed hole would join the room above the heap.
  void* pinned = heap_alloc(16);
  heap_free(hole);
  const uint32_t room = heap_core_left();
  // Under one and a half thresholds above the heap, and well over the guard.
  heap_settings.threshold = room * 2 / 3 + 1;
  interrupt_pool_refill();
  const int refilled = interrupt_pool.intqlen;
  const uint32_t room_after = heap_core_left();
  heap_settings.threshold = threshold;
  interrupt_pool_empty();
  heap_free(pinned);
  interrupt_pool = settings;
  EXPECT_EQ(refilled, interrupt_pool.nibufs);
  // Unchanged room above the heap proves that the buffers came from the hole.
  EXPECT_EQ(room_after, room);
}

}  // namespace
}  // namespace mirt
