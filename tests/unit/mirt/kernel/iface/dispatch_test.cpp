/*
 * Queues frames by hand and checks what becomes of them: a frame waits with its interface and link
 * class until the network process takes it or drop_received removes it with its interface. The
 * later tests add scarce memory, where a frame from a port may be refused while the node's own
 * datagrams still get in.
 */
#include "mirt/kernel/iface/dispatch.h"

#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/core/packet.h"
#include "mirt/kernel/core/process.h"
#include "mirt/kernel/iface/iface.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

using ReceivedQueue = KernelTest;

Packet frame() { return buf_from_data(bytes_of("frame")); }

TEST_F(ReceivedQueue, AnInterfaceThatGoesTakesItsQueuedPacketsWithIt) {
  iface leaving;
  iface staying;
  enqueue_received(&leaving, LinkClass::ax25, frame());
  enqueue_received(&staying, LinkClass::ax25, frame());
  enqueue_received(&leaving, LinkClass::kiss, frame());
  EXPECT_EQ(received_queue_length(), 3u);
  drop_received(leaving);
  EXPECT_EQ(received_queue_length(), 1u);
}

TEST_F(ReceivedQueue, TheNetworkProcessTakesEveryPacketAndFreesOneOfAClassNobodyTakes) {
  // The free count is compared with "at least", since the running process may free other memory
  // too. Nothing leaves the queue before settle() lets that process run.
  const uint32_t frees = heap_counters.frees;
  proc_create("network", 4096, network_process);
  for (int i = 0; i < 3; ++i) enqueue_received(nullptr, static_cast<LinkClass>(2), frame());
  settle();
  EXPECT_EQ(received_queue_length(), 0u);
  EXPECT_GE(heap_counters.frees, frees + 3);
}

TEST_F(ReceivedQueue, WhileMemoryIsScarceTheFramesThatWaitFillHalfTheRoomAboveTheGuardAtMost) {
  iface port;
  const uint32_t failures = interrupt_pool.ibuffail;
  size_t flood = 0;
  size_t waiting = 0;
  {
    // Memory is scarce just while this object lives, so the inner block decides which enqueues
    // meet the limit.
    const ScarceMemory scarce;
    // As many frames as pool buffers would fill all the room above the guard.
    flood = heap_settings.threshold / interrupt_pool.ibufsize;
    for (size_t i = 0; i < flood; ++i) enqueue_received(&port, LinkClass::ax25, frame());
    waiting = received_queue_length();
    EXPECT_LE(waiting * interrupt_pool.ibufsize, heap_settings.threshold / 2);
  }
  EXPECT_GE(waiting, 1u);
  EXPECT_LT(waiting, flood);
  // Every refused frame counts as one failure: with a flood of 10 and 4 waiting, the counter rises
  // by 6.
  EXPECT_EQ(interrupt_pool.ibuffail, failures + flood - waiting);
  // With memory back, frames queue as before.
  enqueue_received(&port, LinkClass::ax25, frame());
  EXPECT_EQ(received_queue_length(), waiting + 1);
}

TEST_F(ReceivedQueue, WhileMemoryIsScarceTheNodesOwnDatagramsStillWaitTheirTurn) {
  iface port;
  const ScarceMemory scarce;
  size_t waiting = received_queue_length();
  // A refused frame leaves the length as it was, so the first enqueue without growth marks the
  // limit, whatever its value.
  for (;; waiting = received_queue_length()) {
    enqueue_received(&port, LinkClass::ax25, frame());
    if (received_queue_length() == waiting) break;
  }
  enqueue_received(nullptr, LinkClass::ip, frame());
  enqueue_received(&loopback_iface(), LinkClass::ip, frame());
  EXPECT_EQ(received_queue_length(), waiting + 2);
}

}  // namespace
}  // namespace mirt
