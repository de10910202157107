/*
 * Checks that a received frame leaves the queue in one of two ways: with its interface through
 * drop_received, or through the network process.
 */
#include "mirt/kernel/iface/received.h"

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
  // Other memory may be freed while the process runs, so the three packets set just a lower bound
  // for the count.
  const uint32_t frees = heap_counters.frees;
  proc_create("network", 4096, network_process);
  for (int i = 0; i < 3; ++i) enqueue_received(nullptr, static_cast<LinkClass>(2), frame());
  settle();
  EXPECT_EQ(received_queue_length(), 0u);
  EXPECT_GE(heap_counters.frees, frees + 3);
}

}  // namespace
}  // namespace mirt
