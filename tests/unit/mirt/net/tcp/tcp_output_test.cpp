/*
 * Tests what the node's TCP sends and when: small pieces held back, the FIN after a close, probes
 * of a closed window, retransmission, congestion control and data on a SYN. queue_and_take() gives
 * the node data to send and ack() plays the peer's answer; both return the segments that followed.
 * The clock is moved by wait_ms() and pass_ms(), which lets the connection's timer run out.
 */
#include <gtest/gtest.h>

#include "mirt/kernel/core/clock.h"
#include "mirt/net/tcp/round_trip.h"
#include "tests/unit/mirt/net/tcp/tcp_fixture.h"

namespace mirt {
namespace {

using enum TcpState;

/// What the node sent after data was queued on a record.
class TcpOutputTest : public TcpTest {
 protected:
  std::vector<Segment> queue_and_take(TCB* tcb, const Data& data) {
    sent().clear();
    queue(tcb, data);
    settle();
    return segments(std::exchange(sent(), {}));
  }
  // number says how many bytes of the node's stream are acknowledged: ack(100) covers the SYN and
  // 100 bytes, and so carries node_iss_ + 101.
  std::vector<Segment> ack(uint32_t number, uint16_t wnd = 8192, uint32_t seq = 1001) {
    return send(header_of(host_port, node_port, "A", seq, node_iss_ + 1 + number, wnd));
  }
};

TEST_F(TcpOutputTest, NagleHoldsSmallPiecesWhileDataIsInFlight) {
  TCB* tcb = accepted();
  auto out = queue_and_take(tcb, counting(100));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(queue_and_take(tcb, counting(50)).empty());
  EXPECT_TRUE(queue_and_take(tcb, counting(50)).empty());
  out = ack(100);
  ASSERT_EQ(out.size(), 1u);
  // The two held pieces of 50 go out as one segment once nothing is in flight.
  EXPECT_EQ(out[0].data.size(), 100u);
  EXPECT_EQ(out[0].header.seq.value, node_iss_ + 101);

  // A full segment goes at once; so does the last piece after a close, with the FIN.
  EXPECT_TRUE(ack(200).empty());
  out = queue_and_take(tcb, counting(600));
  ASSERT_EQ(out.size(), 1u);
  // 600 = 512 + 88: the full segment goes and the other 88 bytes wait behind it, until the close
  // makes them the last piece.
  EXPECT_EQ(out[0].data.size(), 512u);
  sent().clear();
  tcp_close_connection(tcb);
  settle();
  out = segments(std::exchange(sent(), {}));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].data.size(), 88u);
  EXPECT_TRUE(out[0].header.flags.fin);
}

TEST_F(TcpOutputTest, OnlyTheLastSegmentAfterACloseCarriesTheFin) {
  TCB* tcb = accepted();
  queue(tcb, counting(1500));
  tcp_close_connection(tcb);
  sent().clear();
  settle();
  auto out = segments(std::exchange(sent(), {}));
  for (size_t i = 0; i + 1 < out.size(); ++i) EXPECT_FALSE(out[i].header.flags.fin);
  // The congestion window lets the first two out; the rest follow the acknowledgements.
  uint32_t acked = 0;
  Data stream;
  for (int round = 0; round < 5 && !out.empty(); ++round) {
    for (const Segment& segment : out) {
      stream.insert(stream.end(), segment.data.begin(), segment.data.end());
      // The end of the segment, counted from the first data byte. The FIN takes a number too, so
      // the last value is 1500 + 1.
      acked = segment.header.seq.value + segment.span() - node_iss_ - 1;
    }
    // Leaving before the next ack() keeps the segment with the FIN in out for the checks below.
    if (out.back().header.flags.fin) break;
    out = ack(acked);
  }
  EXPECT_EQ(stream, counting(1500));
  ASSERT_FALSE(out.empty());
  EXPECT_TRUE(out.back().header.flags.fin);
  EXPECT_EQ(acked, 1501u);
}

TEST_F(TcpOutputTest, AClosedWindowIsProbedOneByteAtATime) {
  TCB* tcb = accepted(TcpMode::passive, 0, 0);
  auto out = queue_and_take(tcb, counting(300));
  ASSERT_EQ(out.size(), 1u);
  // The window is 0, yet one byte goes out, since the answer to it is how the node learns that the
  // window has opened.
  EXPECT_EQ(out[0].data.size(), 1u);
  // Its answer leaves the window shut; the timer probes again, with backoff.
  EXPECT_TRUE(ack(0, 0).empty());
  out = wait_ms(10'000);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].data, Data{0});
  out = ack(0, 200);
  ASSERT_EQ(out.size(), 1u);
  const Data stream = counting(300);
  // Sending starts over at the first byte, the probed one included, and stops at the window of
  // 200.
  EXPECT_EQ(out[0].data, Data(stream.begin(), stream.begin() + 200));
  static_cast<void>(tcb);
}

TEST_F(TcpOutputTest, AReaderThatPausesPastTheRetryLimitKeepsItsConnection) {
  // A short initial round trip makes the probes frequent: at waits of 15 s, five minutes would
  // hold just 20 of them.
  tcp_irtt = 200;
  TCB* tcb = accepted(TcpMode::passive, 0, 0);
  queue_and_take(tcb, counting(2000));
  // Tells whether the record still exists; tcb itself must not be read once it is gone.
  const Weak<TCB> alive = tcb;
  // Five minutes of a closed window, every probe answered.
  int probes = 0;
  for (uint32_t elapsed = 0; elapsed < 300'000; elapsed += 1000) {
    for (const Segment& probe : wait_ms(1000)) {
      ++probes;
      EXPECT_EQ(probe.data.size(), 1u);
      // The answer acknowledges nothing and leaves the window shut, but it shows that the peer is
      // alive, which keeps the connection from being given up.
      ack(0, 0);
    }
  }
  ASSERT_TRUE(alive);
  EXPECT_GT(probes, 30);
  EXPECT_EQ(tcb->state, established);
  // The reader comes back, and the stream goes on.
  auto out = ack(0, 4096);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0].header.seq.value, node_iss_ + 1);

  // A peer that falls silent is still given up.
  ASSERT_TRUE(pass_until([&] { return !alive; }, 600'000));
  EXPECT_EQ(told().closes, std::vector<TcpReason>{TcpReason::timeout});
}

TEST_F(TcpOutputTest, AnUnansweredCallIsGivenUpAfterTheRetries) {
  std::vector<Segment> out;
  const Weak<TCB> tcb = call(out);
  ASSERT_EQ(out.size(), 1u);
  std::vector<uint32_t> intervals;
  uint32_t last = clock_ms();
  int syns = 0;
  while (tcb) {
    for (const Segment& again : wait_ms(100)) {
      EXPECT_TRUE(again.header.flags.syn);
      ++syns;
      intervals.push_back(clock_ms() - last);
      last = clock_ms();
    }
    ASSERT_LT(clock_ms(), 600'000u);
  }
  EXPECT_EQ(syns, 5);
  // Backed off, and capped at three times the initial round trip.
  ASSERT_EQ(intervals.size(), 5u);
  // The waits are 5 s times 1, 2 and 3, where the cap holds. The tolerance allows for the steps of
  // 100 ms and the ticks of the timer.
  EXPECT_NEAR(intervals[0], 5000, 200);
  EXPECT_NEAR(intervals[1], 10000, 200);
  EXPECT_NEAR(intervals[2], 15000, 200);
  EXPECT_NEAR(intervals[4], 15000, 200);
  EXPECT_EQ(told().closes, std::vector<TcpReason>{TcpReason::timeout});
  EXPECT_EQ(tcp_mib[TcpMib::retrans_segs], 5u);
  EXPECT_EQ(tcp_mib[TcpMib::attempt_fails], 1u);
}

TEST_F(TcpOutputTest, TheRetransmissionTimeStaysWithinItsBounds) {
  TCB* tcb = accepted();
  tcb->srtt = 10;
  tcb->mdev = 0;
  queue_and_take(tcb, counting(10));
  // The lower bound of 500 ms is rounded up to ticks of 55 ms, with one tick added: 550 + 55 =
  // 605. The upper bound of 15000 ms below gives 15015 + 55 = 15070.
  EXPECT_EQ(timer_duration_ms(tcb->timer), (500 + 54) / 55 * 55 + 55);
  ack(10);
  // Set after ack(), whose measurement of the round trip would otherwise change it.
  tcb->srtt = 4000;
  tcb->backoff = 40;
  queue_and_take(tcb, counting(10));
  EXPECT_EQ(timer_duration_ms(tcb->timer), (15000 + 54) / 55 * 55 + 55);
}

TEST_F(TcpOutputTest, ThreeDuplicatesBringOneRetransmissionAndFastRecovery) {
  TCB* tcb = accepted();
  tcb->cwind = 4096;
  tcb->snd.wnd = 8192;
  auto out = queue_and_take(tcb, counting(2048));
  ASSERT_EQ(out.size(), 4u);
  EXPECT_TRUE(ack(512).empty());
  const uint16_t cwind = tcb->cwind;
  EXPECT_TRUE(ack(512).empty());
  EXPECT_TRUE(ack(512).empty());
  out = ack(512);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].header.seq.value, node_iss_ + 513);
  EXPECT_EQ(out[0].data.size(), 512u);
  EXPECT_EQ(tcb->ssthresh, cwind / 2);
  // Three duplicates mean that three segments have left the network, so the window is the
  // threshold plus 3 * 512. A fourth adds 512 more.
  EXPECT_EQ(tcb->cwind, tcb->ssthresh + 3 * 512);
  EXPECT_TRUE(ack(512).empty());
  EXPECT_EQ(tcb->cwind, tcb->ssthresh + 4 * 512);
  // In recovery the window saturates rather than wrap.
  for (int i = 0; i < 200; ++i) ack(512);
  // 200 duplicates would add 102400, more than 16 bits hold.
  EXPECT_EQ(tcb->cwind, 65535);
  ack(2048);
  // Acknowledging new data ends the recovery: the window drops to the threshold, then grows by MSS
  // * MSS / window. At a threshold of 2048 that step would be 262144 / 2048 = 128.
  EXPECT_EQ(tcb->cwind, tcb->ssthresh + 512 * 512 / tcb->ssthresh);
  EXPECT_EQ(tcb->dupacks, 0);
}

TEST_F(TcpOutputTest, MoreThanSixtyFourKilobytesQueuedAllArrive) {
  // Data is queued before its sender waits for room, so the queue can pass what 16 bits count.
  TCB* tcb = accepted(TcpMode::passive, 65535, 65535);
  const Data stream = counting(100'000);
  auto out = queue_and_take(tcb, stream);
  EXPECT_EQ(tcb->sndcnt, stream.size());
  Data got;
  for (int round = 0; round < 1000 && got.size() < stream.size(); ++round) {
    for (const Segment& segment : out) got.insert(got.end(), segment.data.begin(), segment.data.end());
    out = ack(static_cast<uint32_t>(got.size()), 65535);
  }
  EXPECT_EQ(got, stream);
  EXPECT_EQ(tcb->sndcnt, 0u);
  EXPECT_EQ(tcb->snd.una, tcb->snd.nxt);
}

TEST_F(TcpOutputTest, ARetransmittedSegmentDoesNotTimeTheRoundTrip) {
  TCB* tcb = accepted();
  // The slot is chosen by the low 4 bits of the address. It is emptied so that the entry found
  // below must come from this exchange.
  rtt_cache[host_a & 15] = {};
  const uint32_t first_srtt = tcb->srtt;
  queue_and_take(tcb, counting(100));
  pass_ms(300);
  ack(100);
  EXPECT_LT(tcb->srtt, first_srtt);
  const uint32_t srtt = tcb->srtt;
  const uint32_t mdev = tcb->mdev;
  ASSERT_NE(rtt_cache_find(host_a), nullptr);

  queue_and_take(tcb, counting(100));
  ASSERT_EQ(wait_ms(16'000).size(), 1u);
  ack(200);
  // The acknowledgement could answer either copy of the segment, so it gives no measurement, and
  // the backoff stays at 1.
  EXPECT_EQ(tcb->srtt, srtt);
  EXPECT_EQ(tcb->mdev, mdev);
  EXPECT_EQ(tcb->backoff, 1);
}

TEST_F(TcpOutputTest, OnlyTheSynGoesUntilItIsAcknowledgedUnlessSynDataIsOn) {
  for (const bool syndata : {false, true}) {
    tcp_syndata = syndata;
    // Data queued on a listener waits for a caller.
    TCB* tcb = open_listener();
    sent().clear();
    queue(tcb, counting(100));
    settle();
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(tcb->sndcnt, 100u);
    auto out = send(header_of(host_port, node_port, "S", 1000));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].header.flags.syn);
    EXPECT_EQ(out[0].data.size(), syndata ? 100u : 0u);
    // Acknowledges the SYN alone. Without SYN data the 100 queued bytes follow now; with it they
    // are already in flight.
    out = send(header_of(host_port, node_port, "A", 1001, out[0].header.seq.value + 1));
    EXPECT_EQ(out.size(), syndata ? 0u : 1u);
    if (!syndata) {
      EXPECT_EQ(out[0].data, counting(100));
    }
    tcp_discard_control_block(*tcb);
  }

  // Data queued on a listener that names its peer opens the connection; its SYN goes alone.
  const internet_socket local{own_a, node_port};
  const internet_socket remote{host_a, host_port};
  TCB* tcb = tcp_open_connection(&local, &remote, TcpMode::passive, 0, note_receive, note_transmit,
                                 note_state, 0, 0);
  sent().clear();
  queue(tcb, counting(100));
  settle();
  const auto out = segments(std::exchange(sent(), {}));
  EXPECT_EQ(tcb->state, syn_sent);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].header.flags.syn);
  EXPECT_TRUE(out[0].data.empty());
}

TEST_F(TcpOutputTest, AnMssOfZeroStillSendsOneByteAtATime) {
  tcp_mss = 0;
  TCB* tcb = accepted();
  // The MSS is raised to 1, or no segment could carry any data.
  EXPECT_EQ(tcb->mss, 1);
  auto out = queue_and_take(tcb, counting(3));
  ASSERT_FALSE(out.empty());
  for (const Segment& segment : out) EXPECT_EQ(segment.data.size(), 1u);
  ack(1);
  ack(3);
  EXPECT_GE(tcb->cwind, 1);
  tcp_discard_control_block(*tcb);

  // A route whose MTU leaves no room for data gives the same.
  tcp_mss = 512;
  // The IP and TCP headers, 20 bytes each, use up the 40.
  a.mtu = 40;
  tcb = open_listener();
  receive(a, datagram_of(header_of(host_port, node_port, "S", 1000), {}));
  EXPECT_EQ(tcb->state, syn_received);
  EXPECT_EQ(tcb->mss, 1);
  EXPECT_EQ(tcb->cwind, 1);
}

}  // namespace
}  // namespace mirt
