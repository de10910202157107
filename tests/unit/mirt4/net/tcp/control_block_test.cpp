/*
 * Checks that entering and leaving the established state moves the count of current connections to
 * 1 and back, without touching the mailbox user count.
 */
#include <gtest/gtest.h>

#include "mirt/net/tcp/engine.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

using Mirt4Tcb = KernelTest;

TEST_F(Mirt4Tcb, ConnectionsAreNoMailboxUsers) {
  TCB tcb;
  tcp_change_state(tcb, TcpState::established);
  EXPECT_EQ(tcp_mib[TcpMib::curr_estab], 1u);
  EXPECT_EQ(mailbox_user_count, 0);
  tcp_change_state(tcb, TcpState::closed);
  EXPECT_EQ(tcp_mib[TcpMib::curr_estab], 0u);
}

}  // namespace
}  // namespace mirt
