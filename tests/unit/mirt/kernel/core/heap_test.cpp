/*
 * Exercises the kernel's heap through heap_alloc, heap_free and the shared heap_settings and
 * heap_counters. Blocks are mostly held in HeapBytes, whose reset or destruction hands them back.
 * Fatal errors are tested with EXPECT_EXIT, which runs its statement in a child process, so the
 * parent's heap stays as it was. Several tests rely on a known row of neighbouring blocks or on a
 * measured room above the heap, so the order of their allocations matters.
 */
#include "mirt/kernel/core/heap.h"

#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

struct Heap : KernelTest {
  Heap() : KernelTest(128) { pass_ms(100); }

  /// Leaves exactly that much room above the heap, to within a block's rounding.
  static std::vector<HeapBytes> leave(uint32_t room) {
    std::vector<HeapBytes> blocks;
    // With the guard on, using up the room could itself end the node. The large blocks stop 1024
    // bytes early so that none overshoots, and one-byte blocks then close in on the target. The
    // caller must keep the returned blocks for as long as it needs the room to be that small.
    const uint32_t threshold = std::exchange(heap_settings.threshold, 0);
    while (heap_core_left() > room + 1024) blocks.emplace_back(heap_alloc(1000));
    while (heap_core_left() > room) blocks.emplace_back(heap_alloc(1));
    heap_settings.threshold = threshold;
    return blocks;
  }
};

TEST_F(Heap, BlocksNeverOverlapAndAllComeBack) {
  const uint32_t level = heap_core_left();
  const HeapCounters before = heap_counters;
  std::vector<std::pair<HeapBytes, size_t>> blocks(40);
  // Unsigned arithmetic wraps, so the sequence is the same in each run. Round 0 has random = 1,
  // which gives slot 0 and size 1; round 1 has 1103527590, which gives slot 14 and size 39.
  for (unsigned round = 0, random = 1; round < 3000; ++round, random = random * 1103515245 + 12345) {
    const size_t slot = (random >> 8) % blocks.size();
    auto& [block, size] = blocks[slot];
    const auto* bytes = static_cast<uint8_t*>(block.get());
    // A block is filled with its slot number, so a write from a neighbour shows up here. A slot
    // not yet used is null with size 0, and counts nothing.
    ASSERT_EQ(static_cast<size_t>(std::count(bytes, bytes + size, slot)), size);
    size = 1 + (random >> 16) % 700;
    // The new block is allocated before reset frees the old one, so both exist for a moment.
    block.reset(heap_alloc(size));
    ASSERT_TRUE(std::all_of(static_cast<uint8_t*>(block.get()), static_cast<uint8_t*>(block.get()) + size,
                            [](uint8_t byte) { return byte == 0; }));
    std::fill_n(static_cast<uint8_t*>(block.get()), size, slot);
  }
  blocks.clear();
  EXPECT_TRUE(heap_check());
  EXPECT_EQ(heap_core_left(), level);
  EXPECT_EQ(heap_counters.allocations - before.allocations, heap_counters.frees - before.frees);
  // Freeing null must not be counted: 3000 rounds made 3000 blocks, and the number of frees stays
  // there.
  heap_free(nullptr);
  EXPECT_EQ(heap_counters.frees - before.frees, 3000u);
}

TEST_F(Heap, TextIsCopiedWithItsEnd) {
  const HeapBytes copy(heap_strdup("text"));
  EXPECT_STREQ(static_cast<const char*>(copy.get()), "text");
  EXPECT_EQ(heap_strdup(nullptr), nullptr);
}

TEST_F(Heap, TheLowestFreeBlockThatFitsIsTaken) {
  // The block named top keeps high from joining the room above the heap. The two holes take about
  // 200 and 400 bytes: 300 fits the upper one alone, while 50 fits both and must land in the
  // lower.
  HeapBytes low(heap_alloc(200)), middle(heap_alloc(16)), high(heap_alloc(400)), top(heap_alloc(16));
  void* const low_place = low.get();
  low.reset();
  high.reset();
  const HeapBytes large(heap_alloc(300));
  const HeapBytes small(heap_alloc(50));
  EXPECT_GT(large.get(), middle.get());
  EXPECT_LT(small.get(), middle.get());
  EXPECT_GE(small.get(), low_place);
}

TEST_F(Heap, TheGuardEndsTheNodeWith252WhenTheThresholdWouldNotStayFree) {
  // 4000 bytes take 4016 with their header, and 16384 must stay free.
  std::vector<HeapBytes> blocks = leave(20392);
  EXPECT_NE(heap_alloc(4000), nullptr);
  blocks.clear();
  // Sixteen bytes less room than before tips the same request over the limit.
  blocks = leave(20376);
  EXPECT_EXIT(heap_alloc(4000), testing::ExitedWithCode(252), "");
  EXPECT_EXIT(heap_alloc(0), testing::ExitedWithCode(252), "");
  heap_settings.threshold = 0;
  EXPECT_NE(heap_alloc(4000), nullptr);
  // Even without a threshold a request must fit into what is left, here less than 20376 bytes.
  EXPECT_EXIT(heap_alloc(30'000), testing::ExitedWithCode(252), "");
  // Count times size overflows size_t, which must end in 252 as well.
  EXPECT_EXIT(heap_calloc(SIZE_MAX / 2, 4), testing::ExitedWithCode(252), "");
}

TEST_F(Heap, TheOnExitScriptRunsOutsideTheGuardBeforeTheEnd) {
  write_file("onexit.vek", "mem status\nmkdir /ran\n");
  const std::vector<HeapBytes> blocks = leave(20376);
  EXPECT_EXIT(heap_alloc(4000), testing::ExitedWithCode(252), "");
  // The script ran in the child process, so the parent can see its effect on the drive but not in
  // memory.
  EXPECT_TRUE(file_exists("ran"));
}

/// Which neighbours of a block are free when it is freed the first time, so that it is fused with them.
struct Neighbours {
  const char* name;
  bool below;
  bool above;
};

struct SecondFree : Heap, testing::WithParamInterface<Neighbours> {};

TEST_P(SecondFree, EndsTheNodeWith255) {
  void* below = heap_alloc(100);
  void* block = heap_alloc(100);
  void* upper = heap_alloc(100);
  const HeapBytes top(heap_alloc(100));
  // The cases "below" and "above" mean something only if the blocks lie in this order.
  ASSERT_TRUE(below < block && block < upper);
  if (GetParam().below) heap_free(below);
  if (GetParam().above) heap_free(upper);
  heap_free(block);
  EXPECT_TRUE(heap_check());
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        heap_free(block);
      },
      testing::ExitedWithCode(255),
      "^\nfree\\(\\): corrupted Node \\([0-9a-f]{4,}:000[0-9a-f]\\) proc cmdintrp\n\n$");
}

INSTANTIATE_TEST_SUITE_P(Heap, SecondFree,
                         testing::Values(Neighbours{"Alone", false, false},
                                         Neighbours{"FusedBelow", true, false},
                                         Neighbours{"FusedAbove", false, true},
                                         Neighbours{"FusedBoth", true, true}),
                         [](const auto& test) { return std::string(test.param.name); });

#ifdef VEK_SANITIZE
TEST_F(Heap, TheSanitizerSeesInsideTheArena) {
  // Being volatile keeps the stray writes from being optimised away. Index 20 is the first byte
  // past the 20 asked for.
  auto* block = static_cast<volatile char*>(heap_alloc(20));
  EXPECT_DEATH(block[20] = 1, "AddressSanitizer");
  heap_free(const_cast<char*>(block));
  EXPECT_DEATH(block[0] = 1, "AddressSanitizer");
}
#endif

}  // namespace
}  // namespace mirt
