#include <gtest/gtest.h>

#include "tests/unit/mirt/net/tcp/tcp_fixture.h"

namespace mirt {
namespace {

/// In mirt4 the retransmission time lies between 2 s and five initial round trips.
TEST_F(TcpTest, TheRetransmissionTimeHasWiderBounds) {
  TCB* tcb = accepted();
  const auto armed_for = [&](uint32_t srtt, uint16_t backoff) {
    tcb->srtt = srtt;
    tcb->mdev = 0;
    tcb->backoff = backoff;
    queue(tcb, counting(10));
    settle();
    const uint32_t ms = timer_duration_ms(tcb->timer);
    send(header_of(host_port, node_port, "A", 1001, tcb->snd.nxt.value));
    return ms;
  };
  EXPECT_EQ(armed_for(10, 0), (2000 + 54) / 55 * 55 + 55);
  EXPECT_EQ(armed_for(4000, 40), (25000 + 54) / 55 * 55 + 55);
}

}  // namespace
}  // namespace mirt
