/*
 * Tests the list of TCP control blocks and the bookkeeping around state changes, on records that
 * are put on the list by hand instead of by opening connections. The tests move a record through
 * its states directly and compare the counters, the trace output and the upcalls, which run inside
 * the state change. The list, the counters and the list of told events are global, so a test has
 * to allow for what it left there itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/tcp/engine.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

class TcbTest : public KernelTest {
 protected:
  /// A record on the list, as a new connection puts it there.
  static TCB& add(uint16_t local_port, uint32_t remote = 0x0a000002, uint16_t remote_port = 1024) {
    // The record comes from the kernel heap because tcp_discard_control_block frees the records
    // that it takes off the list.
    auto* tcb = new (heap_alloc_wait(sizeof(TCB))) TCB;
    tcb->conn = {{0x0a000001, local_port}, {remote, remote_port}};
    tcb->next = tcb_list;
    tcb_list = tcb;
    return *tcb;
  }

  // The upcalls capture nothing, so what they note is kept in a static list.
  static std::vector<std::string>& told() {
    static std::vector<std::string> all;
    return all;
  }
};

TEST_F(TcbTest, ALookupMovesTheRecordToTheFront) {
  TCB& first = add(23);
  add(25);
  TCB& third = add(79);
  // The list was 79, 25, 23; finding 23 makes it 23, 79, 25, with the others in their old order.
  EXPECT_EQ(tcp_find_control_block(first.conn), &first);
  EXPECT_EQ(tcb_list, &first);
  EXPECT_EQ(tcb_list->next, &third);
  // Only the remote port differs, which is enough for no match.
  EXPECT_EQ(tcp_find_control_block({{0x0a000001, 23}, {0x0a000002, 1025}}), nullptr);
  EXPECT_EQ(tcp_find_handle(tcp_handle(third)), &third);
  EXPECT_EQ(tcp_find_handle(tcp_handle(third) + 1), nullptr);

  EXPECT_EQ(tcp_discard_control_block(third), 0);
  EXPECT_EQ(tcp_find_handle(tcp_handle(first)), &first);
  // A record that was never on the list is refused, so it can live on the stack here.
  TCB elsewhere;
  EXPECT_EQ(tcp_discard_control_block(elsewhere), -1);
}

TEST_F(TcbTest, StateChangesAreCountedTracedAndTold) {
  using enum TcpState;
  TCB& tcb = add(23);
  tcb.window = 100;
  tcb.sndcnt = 30;
  tcb.s_upcall = [](TCB&, TcpState old_state, TcpState state) {
    told().push_back(std::string("state ") + tcp_state_name(old_state) + " -> " + tcp_state_name(state));
  };
  tcb.t_upcall = [](TCB&, int room) { told().push_back("room " + std::to_string(room)); };
  // The count of users is global, so the checks are made relative to its value at the start.
  const uint16_t users = mailbox_user_count;
  tcp_trace = true;
  // Throws away earlier output, so that the trace begins with the first change below.
  take_output();

  tcp_change_state(tcb, syn_sent);
  tcp_change_state(tcb, established);
  EXPECT_EQ(tcp_mib[TcpMib::active_opens], 1u);
  EXPECT_EQ(tcp_mib[TcpMib::curr_estab], 1u);
  EXPECT_EQ(mailbox_user_count, users + 1);
  tcp_change_state(tcb, close_wait);
  // Close wait still counts as an established connection, so the figure stays at 1 until the
  // record closes.
  EXPECT_EQ(tcp_mib[TcpMib::curr_estab], 1u);
  tcb.sndcnt = 500;  // more queued than the window: no room, rather than a negative count
  tcp_change_state(tcb, established);
  tcp_change_state(tcb, closed);
  EXPECT_EQ(tcp_mib[TcpMib::estab_resets], 1u);
  EXPECT_EQ(tcp_mib[TcpMib::curr_estab], 0u);
  EXPECT_EQ(mailbox_user_count, users);

  tcp_change_state(tcb, listen);
  tcp_change_state(tcb, syn_received);
  tcp_change_state(tcb, listen);
  tcp_change_state(tcb, syn_sent);
  tcp_change_state(tcb, closed);
  // Listen to SYN rcvd is the one passive open. The two failed attempts are SYN rcvd falling back
  // to Listen and SYN sent going to Closed.
  EXPECT_EQ(tcp_mib[TcpMib::passive_opens], 1u);
  EXPECT_EQ(tcp_mib[TcpMib::attempt_fails], 2u);

  // Room is window less queued data: 100 - 30 gives 70, and with 500 queued it is 0. It is told
  // after the state upcall, on entering Established and SYN rcvd.
  EXPECT_EQ(told(), (std::vector<std::string>{
                        "state Closed -> SYN sent",
                        "state SYN sent -> Established",
                        "room 70",
                        "state Established -> Close wait",
                        "state Close wait -> Established",
                        "room 0",
                        "state Established -> Closed",
                        "state Closed -> Listen",
                        "state Listen -> SYN rcvd",
                        "room 0",
                        "state SYN rcvd -> Listen",
                        "state Listen -> SYN sent",
                        "state SYN sent -> Closed",
                    }));
  const std::string trace = take_output();
  const std::string handle = strprintf("%lx", static_cast<unsigned long>(tcp_handle(tcb)));
  EXPECT_EQ(trace.substr(0, trace.find('\n') + 1), "TCB " + handle + " Closed -> SYN sent\n");
  // One line for each of the ten state changes; the room upcalls add none.
  EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 10);
}

TEST_F(TcbTest, FinishingEndsInTheUpcallThatFreesTheRecord) {
  TCB& tcb = add(25);
  tcb.state = TcpState::established;
  // A waiting segment and a running timer give tcp_finish something to clear up; both have to be
  // gone by the time the upcall sees Closed.
  tcb.reseq.push_back(heap_new<tcp_reseq_node>());
  timer_start_ms(tcb.timer, 1000);
  static TcpReason reason;
  tcb.s_upcall = [](TCB& closing, TcpState, TcpState state) {
    if (state != TcpState::closed) return;
    // The reason is copied out because the record is freed a few lines on, and tcp_finish may not
    // touch it after that.
    reason = closing.reason;
    EXPECT_TRUE(closing.reseq.empty());
    EXPECT_FALSE(timer_running(closing.timer));
    tcp_discard_control_block(closing);
  };
  tcb.t_upcall = [](TCB&, int) { ADD_FAILURE() << "a closed record is told of room"; };
  tcp_finish(tcb, TcpReason::timeout);
  EXPECT_EQ(reason, TcpReason::timeout);
  EXPECT_EQ(tcb_list, nullptr);
  EXPECT_STREQ(tcp_reason_name(TcpReason::reset), "Reset/Refused");
}

TEST_F(TcbTest, TheInitialSequenceFollowsTheClock) {
  // Moves the clock off zero, so that the sequence fields cannot match merely by being zero.
  pass_ms(1000);
  TCB& tcb = add(21);
  tcp_start_syn(tcb);
  const Seq iss{clock_ms() * 4096};
  EXPECT_EQ(tcb.iss, iss);
  EXPECT_EQ(tcb.snd.una, iss);
  EXPECT_EQ(tcb.snd.nxt, iss);
  EXPECT_EQ(tcb.snd.ptr, iss);
  EXPECT_EQ(tcb.snd.wl2, iss);
  EXPECT_EQ(tcb.rttseq, iss);
  // The SYN takes one sequence number and so counts as one queued item; force asks for it to be
  // sent.
  EXPECT_EQ(tcb.sndcnt, 1u);
  EXPECT_TRUE(tcb.force);
}

TEST(TcpMss, AlwaysAtLeastOne) {
  EXPECT_EQ(tcp_usable_mss(0), 1);
  EXPECT_EQ(tcp_usable_mss(-40), 1);
  // Sizes from 1 to 65535 pass unchanged; anything outside is brought to the nearer end.
  EXPECT_EQ(tcp_usable_mss(1460), 1460);
  EXPECT_EQ(tcp_usable_mss(70000), 65535);
}

}  // namespace
}  // namespace mirt
