/*
 * Checks where the heap places a new block when several holes are free.
 */
#include "mirt/kernel/core/heap.h"

#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

using Heap = KernelTest;

TEST_F(Heap, APlacementGoesOnFromTheLastOne) {
  pass_ms(100);
  HeapBytes low(heap_alloc(200)), middle(heap_alloc(16)), high(heap_alloc(400)), top(heap_alloc(16));
  low.reset();
  high.reset();
  const HeapBytes large(heap_alloc(300));
  // The 200-byte hole below middle would fit these 50 bytes, but the search does not start again
  // from the bottom.
  const HeapBytes small(heap_alloc(50));
  EXPECT_GT(large.get(), middle.get());
  EXPECT_GT(small.get(), middle.get());
}

}  // namespace
}  // namespace mirt
