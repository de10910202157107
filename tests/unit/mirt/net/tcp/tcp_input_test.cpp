/*
 * Plays a remote host against the node's TCP input: a test builds segments with header_of(),
 * delivers them with send(), and checks the segments that come back and the fields of the
 * connection record. When the node sends because data was queued or a connection closed, settle()
 * has to run before sent() is read, and older output is cleared first so that it is not counted.
 * Records hang on tcb_list, callbacks are noted in told(), and tcp_mib keeps the counters.
 */
#include <gtest/gtest.h>

#include "tests/unit/mirt/net/tcp/tcp_fixture.h"

namespace mirt {
namespace {

using enum TcpState;

// SYN and FIN take one sequence number each. The host's numbers therefore run 1000 for the SYN,
// 1001 to 1100 for data and 1101 for the FIN; the node's run iss, then iss + 1 to iss + 300, then
// iss + 301.
TEST_F(TcpTest, APassiveOpenCarriesDataBothWaysAndClosesFromTheFarEnd) {
  TCB* tcb = open_listener();
  auto out = send(header_of(host_port, node_port, "S", 1000, 0, 4096));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].header.flags.syn && out[0].header.flags.ack);
  EXPECT_EQ(out[0].header.ack.value, 1001u);
  EXPECT_EQ(out[0].header.mss, 512);
  EXPECT_EQ(out[0].header.window, 2048);
  EXPECT_EQ(tcb->state, syn_received);
  // The listener was opened without an address; the addresses of the SYN fill in both ends.
  EXPECT_EQ(tcb->conn.local.address, own_a);
  EXPECT_EQ(tcb->conn.remote, (internet_socket{host_a, host_port}));
  const uint32_t iss = out[0].header.seq.value;

  EXPECT_TRUE(send(header_of(host_port, node_port, "A", 1001, iss + 1, 4096)).empty());
  EXPECT_EQ(tcb->state, established);
  EXPECT_EQ(tcp_mib[TcpMib::curr_estab], 1u);
  EXPECT_EQ(tcp_mib[TcpMib::passive_opens], 1u);

  out = send(header_of(host_port, node_port, "AP", 1001, iss + 1, 4096), counting(100));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].header.ack.value, 1101u);
  // Unread data takes up the window, 2048 - 100 = 1948, until the reader takes it.
  EXPECT_EQ(out[0].header.window, 2048 - 100);
  EXPECT_EQ(told().received, std::vector<int>{100});
  EXPECT_EQ(take(tcb), counting(100));
  EXPECT_EQ(tcb->rcv.wnd, 2048);

  queue(tcb, counting(300));
  out = std::move(segments(std::exchange(sent(), {})));
  settle();
  out = segments(std::exchange(sent(), {}));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].data, counting(300));
  EXPECT_TRUE(out[0].header.flags.psh);
  EXPECT_EQ(out[0].header.seq.value, iss + 1);
  EXPECT_TRUE(send(header_of(host_port, node_port, "A", 1101, iss + 301, 4096)).empty());
  // Nothing is left to acknowledge, so the timer has to stop, or it would fire on an idle
  // connection.
  EXPECT_EQ(tcb->sndcnt, 0u);
  EXPECT_FALSE(timer_running(tcb->timer));

  out = send(header_of(host_port, node_port, "AF", 1101, iss + 301, 4096));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].header.ack.value, 1102u);
  EXPECT_EQ(tcb->state, close_wait);
  Packet none;
  // With no data left and the far end closed, a read gives 0, the end of the stream.
  EXPECT_EQ(tcp_take_received(tcb, &none, 0), 0);

  sent().clear();
  EXPECT_EQ(tcp_close_connection(tcb), 0);
  settle();
  out = segments(std::exchange(sent(), {}));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].header.flags.fin);
  EXPECT_TRUE(out[0].data.empty());
  EXPECT_EQ(out[0].header.seq.value, iss + 301);
  EXPECT_EQ(tcb->state, last_ack);
  // This covers the node's FIN at iss + 301, which ends last_ack and frees the record.
  send(header_of(host_port, node_port, "A", 1102, iss + 302, 4096));
  EXPECT_EQ(told().closes, std::vector<TcpReason>{TcpReason::normal});
  EXPECT_EQ(tcb_list, nullptr);
  EXPECT_EQ(tcp_mib[TcpMib::curr_estab], 0u);
  EXPECT_EQ(heap_in_use(), heap_in_use_before_);
}

TEST_F(TcpTest, SegmentsForNoConnectionDrawResetsThatNameThem) {
  struct Case {
    const char* flags;
    uint32_t seq, ack;
    size_t data;
    bool reset_ack;
    uint32_t reset_seq, reset_ack_number;
  };
  // With no ACK to take a number from, the reset goes out with sequence 0 and an acknowledgement
  // of its own. In the last row the 10 data bytes are not counted, so that number stays 500.
  const Case cases[] = {
      {"S", 500, 0, 0, true, 0, 501},       // a SYN: its sequence + 1
      {"SP", 500, 0, 20, true, 0, 501},     // its data is not acknowledged
      {"A", 500, 7777, 0, false, 7777, 0},  // an ACK: the reset takes its number
      {"P", 500, 0, 10, true, 0, 500},
  };
  for (const Case& c : cases) {
    const auto out = send(header_of(host_port, 99, c.flags, c.seq, c.ack), counting(c.data));
    ASSERT_EQ(out.size(), 1u) << c.flags;
    const TcpFlags& flags = out[0].header.flags;
    EXPECT_TRUE(flags.rst);
    EXPECT_EQ(flags.ack, c.reset_ack) << c.flags;
    EXPECT_FALSE(flags.syn || flags.fin || flags.psh);
    EXPECT_EQ(out[0].header.seq.value, c.reset_seq) << c.flags;
    EXPECT_EQ(out[0].header.ack.value, c.reset_ack_number) << c.flags;
    EXPECT_EQ(out[0].header.source, 99);
    EXPECT_EQ(out[0].header.dest, host_port);
  }
  // A reset must not draw a reset, or two ends could trade them for ever. The count stays at the
  // four from the table.
  EXPECT_TRUE(send(header_of(host_port, 99, "R", 1)).empty());
  EXPECT_EQ(tcp_mib[TcpMib::out_rsts], 4u);

  // A bad checksum counts, and draws nothing.
  Datagram bad = datagram_of(header_of(host_port, 99, "S", 1), {});
  bad.data[17] ^= 1;
  EXPECT_TRUE(receive(a, bad).empty());
  EXPECT_EQ(tcp_mib[TcpMib::in_errs], 1u);
  // Four from the table, the RST and the damaged one: a segment is counted even if its checksum
  // fails.
  EXPECT_EQ(tcp_mib[TcpMib::in_segs], 6u);
}

TEST_F(TcpTest, StrayAnswersLeaveListenersAsTheyWere) {
  TCB* plain = open_listener(node_port);
  TCB* server = open_listener(25, TcpMode::clone);
  for (const uint16_t port : {node_port, uint16_t{25}}) {
    // A listener has sent nothing that could be acknowledged, so a SYN+ACK draws a reset at the
    // acknowledged number. With RST set as well it draws nothing.
    const auto out = send(header_of(host_port, port, "SA", 1000, 5555));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].header.flags.rst);
    EXPECT_EQ(out[0].header.seq.value, 5555u);
    EXPECT_TRUE(send(header_of(host_port, port, "SR", 1000)).empty());
  }
  int records = 0;
  for (TCB* tcb = tcb_list; tcb; tcb = tcb->next) ++records;
  EXPECT_EQ(records, 2);
  for (TCB* tcb : {plain, server}) {
    EXPECT_EQ(tcb->state, listen);
    EXPECT_EQ(tcb->conn.remote, internet_socket{});
    EXPECT_EQ(tcb->conn.local.address, 0u);
  }
  EXPECT_EQ(heap_in_use(), heap_in_use_before_ + 2);
}

TEST_F(TcpTest, WhileMemoryIsScarceACallMakesNoRecordAndDrawsNothing) {
  TCB* plain = open_listener(node_port);
  open_listener(25, TcpMode::clone);
  const auto records = [] {
    int count = 0;
    for (const TCB* tcb = tcb_list; tcb; tcb = tcb->next) ++count;
    return count;
  };
  {
    const ScarceMemory scarce;
    for (const uint16_t port : {node_port, uint16_t{25}})
      EXPECT_TRUE(send(header_of(host_port, port, "S", 1000)).empty()) << port;
    // The refusal leaves no half-made state: the plain listener still listens, and no clone was
    // added to the list.
    EXPECT_EQ(plain->state, listen);
    EXPECT_EQ(records(), 2);
    EXPECT_EQ(heap_in_use(), heap_in_use_before_ + 2);
  }
  // The caller tries again, and now gets in.
  const auto out = send(header_of(host_port, 25, "S", 1000));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].header.flags.syn && out[0].header.flags.ack);
  EXPECT_EQ(records(), 3);
}

TEST_F(TcpTest, AResetSendsAPlainListenerBackAndEndsAClone) {
  TCB* server = open_listener(25, TcpMode::clone);
  auto out = send(header_of(host_port, 25, "S", 1000));
  ASSERT_EQ(out.size(), 1u);
  // The new record stands at the head of the list, ahead of the listener it came from.
  TCB* clone = tcb_list;
  ASSERT_NE(clone, server);
  EXPECT_EQ(clone->state, syn_received);
  EXPECT_TRUE(clone->clone);
  EXPECT_EQ(server->state, listen);
  // 1001 is the next number the clone expects, so the reset is accepted. A clone's record is
  // removed, while the plain listener below goes back to listen for another caller.
  send(header_of(host_port, 25, "R", 1001));
  EXPECT_EQ(tcb_list, server);
  EXPECT_EQ(server->next, nullptr);
  EXPECT_EQ(told().closes, std::vector<TcpReason>{TcpReason::reset});

  TCB* plain = open_listener();
  send(header_of(host_port, node_port, "S", 1000));
  // The SYN counts as one in sndcnt though no data is queued, and the reset has to take it off
  // again.
  EXPECT_EQ(plain->sndcnt, 1u);
  send(header_of(host_port, node_port, "R", 1001));
  EXPECT_EQ(plain->state, listen);
  EXPECT_EQ(plain->sndcnt, 0u);
  EXPECT_FALSE(timer_running(plain->timer));
  EXPECT_EQ(tcp_mib[TcpMib::attempt_fails], 2u);
  // Its timer no longer runs down toward giving it up.
  EXPECT_TRUE(wait_ms(120'000).empty());

  // The caller comes again from the same port: a plain SYN+ACK, without a FIN.
  out = send(header_of(host_port, node_port, "S", 3000));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].header.flags.syn && out[0].header.flags.ack);
  EXPECT_FALSE(out[0].header.flags.fin);
  EXPECT_EQ(out[0].header.ack.value, 3001u);
  EXPECT_EQ(plain->sndcnt, 1u);
}

TEST_F(TcpTest, ASynWithDataOrFinStillGetsItsAnswer) {
  for (const char* flags : {"SP", "SF"}) {
    TCB* server = open_listener(25, TcpMode::clone);
    auto out = send(header_of(host_port, 25, flags, 1000), counting(std::string(flags) == "SP" ? 50 : 0));
    ASSERT_EQ(out.size(), 1u) << flags;
    EXPECT_TRUE(out[0].header.flags.syn && out[0].header.flags.ack);
    // The number covers the SYN but not the 50 data bytes or the FIN, so it is 1001 in both
    // rounds.
    EXPECT_EQ(out[0].header.ack.value, 1001u);
    TCB* clone = tcb_list;
    // The timer must run so that a lost SYN+ACK is sent again.
    EXPECT_TRUE(timer_running(clone->timer));
    tcp_discard_control_block(*clone);
    tcp_discard_control_block(*server);
  }
}

TEST_F(TcpTest, SegmentsOutOfOrderWaitForTheGapAndDuplicatesAreTrimmed) {
  TCB* tcb = accepted();
  const uint32_t ack = node_iss_ + 1;
  const Data stream = counting(300);
  // Bytes from up to but not including to; byte 0 has sequence number 1001.
  const auto part = [&](size_t from, size_t to) { return Data(stream.begin() + from, stream.begin() + to); };
  // Segments 3 and 2 arrive before 1; each draws an ACK that still asks for 1.
  auto out = send(header_of(host_port, node_port, "A", 1201, ack), part(200, 300));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].header.ack.value, 1001u);
  out = send(header_of(host_port, node_port, "A", 1101, ack), part(100, 200));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].header.ack.value, 1001u);
  EXPECT_EQ(tcb->reseq.size(), 2u);
  // The queue is kept in sequence order, not order of arrival: 1101 came after 1201 but stands in
  // front.
  EXPECT_EQ(tcb->reseq.front()->header.seq.value, 1101u);
  EXPECT_TRUE(told().received.empty());

  // Segment 1, with its first half sent twice over.
  out = send(header_of(host_port, node_port, "A", 1001, ack), part(0, 150));
  ASSERT_EQ(out.size(), 1u);
  // The new segment reaches up to 1151, the one held from 1101 adds its last 50 bytes and the one
  // from 1201 its 100, so a single ACK asks for 1301.
  EXPECT_EQ(out[0].header.ack.value, 1301u);
  EXPECT_TRUE(tcb->reseq.empty());
  EXPECT_EQ(tcb->rerecv, 50u);
  EXPECT_EQ(take(tcb), counting(300));

  // An old segment draws an ACK and is counted.
  out = send(header_of(host_port, node_port, "A", 1001, ack), counting(100));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].header.ack.value, 1301u);
  EXPECT_EQ(tcb->rerecv, 150u);
  EXPECT_EQ(tcb->rcvcnt, 0u);
}

TEST_F(TcpTest, AnEarlySegmentIsJudgedByItsOwnPrecedence) {
  TCB* tcb = accepted();
  const uint32_t ack = node_iss_ + 1;
  constexpr uint8_t flash = 0x60;
  send(header_of(host_port, node_port, "A", 1011, ack), counting(5), flash);
  // Starting at 1011, the segment leaves a gap of 10 bytes and waits; its precedence is not judged
  // until the gap is filled.
  ASSERT_EQ(tcb->reseq.size(), 1u);
  // The gap is filled at the connection's own precedence; the segment that waited is refused.
  const auto out = send(header_of(host_port, node_port, "A", 1001, ack), counting(10));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].header.flags.rst);
  EXPECT_EQ(tcb->rcvcnt, 10u);
  EXPECT_EQ(tcb->rcv.nxt.value, 1011u);
  EXPECT_EQ(tcb->state, established);
}

TEST_F(TcpTest, TheQueueOfEarlySegmentsHoldsAWindowAtMost) {
  TCB* tcb = accepted(TcpMode::passive, 1000);
  const uint32_t ack = node_iss_ + 1;
  // The same early segment again and again: it is held once the window is full, and still answered.
  for (int i = 0; i < 20; ++i) {
    const auto out = send(header_of(host_port, node_port, "A", 1101, ack), counting(400));
    EXPECT_EQ(out.size(), 1u);
  }
  // Copies are held side by side: two make 800 bytes, and a third would reach 1200, past the
  // window of 1000.
  size_t held = 0;
  for (const auto& node : tcb->reseq) held += node->length;
  EXPECT_LE(held, 1000u);
  EXPECT_EQ(tcb->reseq.size(), 2u);
  const long in_use = heap_in_use();
  for (int i = 0; i < 20; ++i) send(header_of(host_port, node_port, "A", 1101, ack), counting(400));
  EXPECT_EQ(heap_in_use(), in_use);
}

TEST_F(TcpTest, AClosedWindowTakesOnlyItsEdgeAndAnswersTheRest) {
  TCB* tcb = accepted(TcpMode::passive, 200);
  const uint32_t ack = node_iss_ + 1;
  auto out = send(header_of(host_port, node_port, "A", 1001, ack), counting(250));
  ASSERT_EQ(out.size(), 1u);
  // The window ends at 1201, so 200 of the 250 bytes are taken; the 50 beyond it are cut off and
  // counted in rerecv.
  EXPECT_EQ(out[0].header.ack.value, 1201u);
  EXPECT_EQ(out[0].header.window, 0);
  EXPECT_EQ(tcb->rerecv, 50u);
  // A probe is refused with an ACK; a bare ACK at the edge is taken.
  out = send(header_of(host_port, node_port, "A", 1201, ack), counting(1));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].header.ack.value, 1201u);
  EXPECT_EQ(tcb->rcvcnt, 200u);
  // It carries no data, so the closed window does not stop it, and its window of 100 is taken
  // over. If it were refused, the node could not learn of acknowledgements or window changes while
  // its own reader pauses.
  EXPECT_TRUE(send(header_of(host_port, node_port, "A", 1201, ack, 100)).empty());
  EXPECT_EQ(tcb->snd.wnd, 100);

  // Taking the data opens the window at once.
  sent().clear();
  const Data stream = counting(250);
  EXPECT_EQ(take(tcb, 120), Data(stream.begin(), stream.begin() + 120));
  settle();
  out = segments(std::exchange(sent(), {}));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].header.window, 120);
  EXPECT_EQ(tcb->rcvcnt, 80u);
}

TEST_F(TcpTest, FinWaitOneEndsInTimeWaitOrClosingByWhatIsAcknowledged) {
  for (const bool all_acknowledged : {true, false}) {
    TCB* tcb = accepted();
    const uint32_t ack = node_iss_ + 1;
    tcp_close_connection(tcb);
    settle();
    sent().clear();
    EXPECT_EQ(tcb->state, fin_wait_1);
    // ack + 1 covers the node's own FIN, ack alone does not. Without that acknowledgement the node
    // has to wait in closing for the ACK sent below.
    send(header_of(host_port, node_port, "AF", 1001, all_acknowledged ? ack + 1 : ack));
    EXPECT_EQ(tcb->state, all_acknowledged ? time_wait : closing);
    if (!all_acknowledged) send(header_of(host_port, node_port, "A", 1002, ack + 1));
    EXPECT_EQ(tcb->state, time_wait);
    // Each segment in Time wait starts its 30 s again.
    pass_ms(20'000);
    send(header_of(host_port, node_port, "A", 1002, ack + 1));
    pass_ms(20'000);
    // Time wait began 40 s ago, but the last segment came 20 s ago, so the record is still there.
    // The next 11 s pass the limit of 30 s.
    EXPECT_EQ(tcb_list, tcb);
    pass_ms(11'000);
    EXPECT_EQ(tcb_list, nullptr);
    EXPECT_EQ(told().closes.back(), TcpReason::normal);
  }
}

TEST_F(TcpTest, IcmpErrorsAreNotedOrSlowTheSenderButCloseNothing) {
  TCB* tcb = accepted();
  queue(tcb, counting(512));
  queue(tcb, counting(512));
  settle();
  tcb->cwind = 2048;
  // The first 8 bytes of a TCP header, as an ICMP error quotes them: two ports and the sequence
  // number. The quoted segment was the node's own, so the node's port comes first, as the source.
  std::array<uint8_t, 8> quoted{};
  put_be16(&quoted[0], node_port);
  put_be16(&quoted[2], host_port);
  put_be32(&quoted[4], tcb->snd.una.value);
  const Packet returned = buf_from_data(quoted);
  handle_tcp_icmp_error(host_a, own_a, host_a, 3, 1, returned);
  EXPECT_EQ(tcb->icmp_type, 3);
  EXPECT_EQ(tcb->icmp_code, 1);
  EXPECT_EQ(tcb->state, established);
  handle_tcp_icmp_error(host_a, own_a, host_a, 4, 0, returned);
  // Type 4, source quench, halves the congestion window. The repeats below stop at one MSS, so
  // that a full segment can still go.
  EXPECT_EQ(tcb->cwind, 1024);
  for (int i = 0; i < 5; ++i) handle_tcp_icmp_error(host_a, own_a, host_a, 4, 0, returned);
  EXPECT_EQ(tcb->cwind, tcb->mss);

  // Not about a sequence that is in flight, or cut short: ignored.
  put_be32(&quoted[4], tcb->snd.nxt.value + 10);
  handle_tcp_icmp_error(host_a, own_a, host_a, 11, 0, buf_from_data(quoted));
  handle_tcp_icmp_error(host_a, own_a, host_a, 11, 0, buf_from_data(Bytes(quoted).first(7)));
  EXPECT_EQ(tcb->icmp_type, 3);
}

TEST_F(TcpTest, ActiveOpenAndTheAnswersThatItRefuses) {
  std::vector<Segment> out;
  TCB* tcb = call(out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].header.flags.syn);
  EXPECT_FALSE(out[0].header.flags.ack);
  EXPECT_EQ(tcb->state, syn_sent);
  const uint32_t iss = out[0].header.seq.value;

  // An answer that acknowledges what was never sent is reset, and changes nothing.
  out = send(header_of(host_port, node_port, "SA", 7000, iss + 5));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].header.flags.rst);
  EXPECT_EQ(out[0].header.seq.value, iss + 5);
  // A reset that does not acknowledge the SYN cannot be shown to belong to this call, so it is
  // ignored.
  EXPECT_TRUE(send(header_of(host_port, node_port, "R", 0)).empty());
  EXPECT_EQ(tcb->state, syn_sent);

  out = send(header_of(host_port, node_port, "SA", 7000, iss + 1, 1000));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].header.flags.ack);
  EXPECT_FALSE(out[0].header.flags.syn);
  EXPECT_EQ(out[0].header.ack.value, 7001u);
  EXPECT_EQ(tcb->state, established);
  EXPECT_EQ(tcb->snd.wnd, 1000);
  EXPECT_EQ(tcp_mib[TcpMib::active_opens], 1u);

  // A reset with a good ACK refuses the call.
  tcp_discard_control_block(*tcb);
  call(out);
  ASSERT_EQ(out.size(), 1u);
  // Acknowledging iss + 1 is what makes this reset count; its sequence number of 0 does not
  // matter.
  send(header_of(host_port, node_port, "RA", 0, out[0].header.seq.value + 1));
  EXPECT_EQ(told().closes, std::vector<TcpReason>{TcpReason::reset});
  EXPECT_EQ(tcb_list, nullptr);
}

}  // namespace
}  // namespace mirt
