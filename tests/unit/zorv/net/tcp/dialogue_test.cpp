/*
 * Plays the remote end of TCP conversations against the node and checks what it sends and which
 * state it reaches. Each row of `play` gives an incoming segment, the expected answer and the
 * state afterwards, with sequence numbers counted from each side's initial one and "=" marking an
 * absolute number. `tcb` follows the current connection and turns null once its block is gone, and
 * `last` holds the header the node sent most recently. Timers matter only where a test lets time
 * pass, and `answer` then collects what was sent meanwhile.
 */
#include "tests/unit/zorv/net/tcp/tcp_test.h"

namespace zorv {
namespace {

using testing::ElementsAre;

TEST_F(TcpTest, ServesACallerWhoClosesFirst) {
  const Weak<TCB> listener = listen();
  // Segments that do not fit are answered or ignored without a change of state: an acknowledgment
  // of unsent data, a SYN inside the connection, a reset far outside the window. The FIN follows
  // bytes 201 to 205 and takes number 206, hence the answer 207; data after it is ignored.
  play({{"S 0 -", "SA 0 1", "SYN received"},
        {"S 0 -", "SA 0 1", "SYN received"},
        {"A 1 9", "R 9 -", "SYN received"},
        {"A 1+200 1", "A 1 201", "Established"},
        {"S 201 -", "RA =0 202", "Established"},
        {"A 201 9", "A 1 201", "Established"},
        {"R 9000 -", "", "Established"},
        {"FA 201+5 1", "A 1 207", "Close wait"},
        {"A 207+5 1", "", "Close wait"}});
  EXPECT_EQ(read(5), peer_bytes(1, 5));
  EXPECT_EQ(read(), peer_bytes(6, 200));
  Packet nothing;
  // 0 means the end of the stream: all data has been read and the peer has closed. An open
  // connection with nothing to read gives -1 and `would_block` instead.
  EXPECT_EQ(tcp_take_received(*tcb, nothing), 0);

  EXPECT_EQ(write(7), "PA 1+7 207");
  // The FIN waits until the seven bytes in flight are acknowledged.
  EXPECT_EQ(close(), "");
  play({{"A 207 8", "FA 8 207", "Last ACK"}, {"A 207 9", "", "gone: Normal"}});
  // The call was served by a copy, so the listener goes on listening.
  EXPECT_EQ(listener->state, TcpState::listen);
  EXPECT_EQ(tcp_mib[TcpMib::passive_opens], 1u);
  EXPECT_EQ(tcp_mib[TcpMib::curr_estab], 0u);
}

TEST_F(TcpTest, CallsAndClosesFirst) {
  EXPECT_EQ(call(), "S 0 -");
  EXPECT_EQ(last.mss, 512);
  // Data may be queued before the call is answered; it leaves with the acknowledgment of the
  // peer's SYN.
  EXPECT_EQ(write(5), "");
  play({{"SA 0 7", "R 7 -", "SYN sent"}, {"R 0 -", "", "SYN sent"}, {"SA 0 1", "PA 1+5 1", "Established"}});
  Packet nothing;
  EXPECT_EQ(tcp_take_received(*tcb, nothing), -1);
  EXPECT_EQ(net_error, NetError::would_block);

  // Three bytes are held back while the first five are unacknowledged, but closing flushes them
  // together with the FIN. That FIN is number 9, so the peer acknowledges 10.
  EXPECT_EQ(write(3), "");
  EXPECT_EQ(close(), "FPA 6+3 1");
  EXPECT_EQ(tcp_queue_data(*tcb, buf_from_data(bytes_of("late"))), -1);
  EXPECT_EQ(net_error, NetError::connection_closing);
  play({{"A 1 10", "", "FIN wait 2"},
        {"FA 1+4 10", "A 10 6", "Time wait"},
        {"FA 1+4 10", "A 10 6", "Time wait"}});
  // Only data counts: 5 + 3 bytes, without the SYN and the FIN.
  EXPECT_EQ(tcp_queue_lengths(*tcb).sent, 8u);
  EXPECT_EQ(tcp_queue_lengths(*tcb).received, 4u);
  pass_ms(29'000);
  EXPECT_EQ(state(), "Time wait");
  pass_ms(2000);
  EXPECT_EQ(state(), "gone: Normal");
}

TEST_F(TcpTest, BothEndsOpenAndCloseAtOnce) {
  call();
  // The crossing SYN is acknowledged, and the connection passes through SYN received even though
  // this side called.
  play({{"S 0 -", "A 1 1", "SYN received"}, {"A 1 1", "", "Established"}});
  EXPECT_EQ(close(), "FA 1 1");
  play({{"FA 1 1", "A 2 2", "Closing"}, {"A 2 2", "", "Time wait"}});
}

TEST_F(TcpTest, OpensFail) {
  call();
  // The first call is still pending on the same pair of sockets, so a second one is refused.
  EXPECT_EQ(tcp_open_connection(conn, TcpOpenMode::active, user, -1), nullptr);
  EXPECT_EQ(net_error, NetError::connection_exists);
  play({{"RA 0 1", "", "gone: Reset/Refused"}});
  EXPECT_EQ(tcp_mib[TcpMib::attempt_fails], 1u);

  remove_route(0, 0);
  EXPECT_EQ(call(), "");
  EXPECT_EQ(net_error, NetError::no_route);
  // A call that fails for want of a route must not leave its block behind.
  EXPECT_EQ(block_count(), 0u);
}

TEST_F(TcpTest, StraySegmentsLeaveAListenerAlone) {
  EXPECT_EQ(receive("S 0 -"), "RA =0 1");
  for (const TcpOpenMode mode : {TcpOpenMode::clone, TcpOpenMode::passive}) {
    TCB* listener = listen(mode);
    EXPECT_EQ(receive("A 5 77"), "R 77 -");
    EXPECT_EQ(receive("SA 0 77"), "R 77 -");
    EXPECT_EQ(receive("SR 0 -"), "");
    EXPECT_EQ(receive("R 0 -"), "");
    // A listener's remote address is 0 too, yet kicking host 0 must not touch it.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(tcp_kick_host(0), 0);
    EXPECT_EQ(block_count(), 1u);
    EXPECT_EQ(listener->conn.remote, Endpoint{});
    tcp_close_connection(*listener);
  }

  listen();
  // A SYN that bears the listener's own socket as its source must not create a connection.
  conn.remote = conn.local;
  receive("S 0 -");
  EXPECT_EQ(block_count(), 1u);
}

TEST_F(TcpTest, WhileMemoryIsTightCallsAreDroppedWithoutABlock) {
  listen();
  const int32_t free = static_cast<int32_t>(heap_available());
  // The threshold is taken from the heap that is free now, so the test does not depend on the
  // heap's size.
  heap_settings.threshold = free / 2 + 100;
  EXPECT_EQ(receive("S 0 -"), "") << "the caller will call again";
  EXPECT_EQ(block_count(), 1u);
  conn.local.port = 4001;
  EXPECT_EQ(receive("S 0 -"), "RA =0 1") << "where nobody listens, the caller is told so";

  conn.local.port = 4000;
  heap_settings.threshold = free / 2 - 2000;
  EXPECT_EQ(receive("S 0 -"), "SA 0 1");
  EXPECT_EQ(block_count(), 2u);
}

TEST_F(TcpTest, DamagedSegmentsAreDropped) {
  listen();
  std::vector<uint8_t> syn = buf_to_data(segment("S 0 -"));
  // Byte 5 lies in the sequence number, so one flipped bit there spoils the checksum. The second
  // segment is cut to 7 bytes, less than a header.
  syn[5] ^= 1;
  EXPECT_EQ(receive(buf_from_data(syn)), "");
  EXPECT_EQ(receive(buf_from_data(Bytes(syn).first(7))), "");
  EXPECT_EQ(tcp_mib[TcpMib::in_errs], 2u);

  // The first case claims 16 bytes, less than the fixed header, and the second claims 28 where
  // only 24 exist. In the third, option 9 with length 0 is stepped over and the MSS after it reads
  // 1 * 256 + 2 = 258. In the fourth, the leading 0 ends the options before the MSS. The last
  // three hold options that are cut short or overrun the header; these are ignored.
  const struct {
    int words;
    std::vector<uint8_t> options;
    int mss;  // -1 for a header that does not decode
  } cases[] = {
      {4, {}, -1},
      {7, {2, 4, 1, 0}, -1},
      {7, {1, 9, 0, 2, 4, 1, 2, 0}, 258},
      {7, {0, 2, 4, 1, 2, 0, 0, 0}, 0},
      {6, {1, 1, 2, 4}, 0},
      {6, {1, 1, 1, 2}, 0},
      {6, {8, 255, 0, 0}, 0},
  };
  for (const auto& each : cases) {
    std::vector<uint8_t> bytes(tcp_header_length);
    bytes[12] = static_cast<uint8_t>(each.words << 4);
    bytes.insert(bytes.end(), each.options.begin(), each.options.end());
    Packet packet = buf_from_data(bytes);
    const auto header = decode_tcp_header(packet);
    EXPECT_EQ(header ? header->mss : -1, each.mss);
    if (header) encode_tcp_header(*header, packet, nullptr);
    // A header that fails to decode must stay on the packet, and one that decodes must encode to
    // the same bytes, odd options included.
    EXPECT_EQ(buf_to_data(packet), bytes);
  }
}

TEST_F(TcpTest, ASynWithDataIsAnsweredAndGivenUpInTime) {
  run("ifconfig lan tcp retries 1");
  listen();
  // Only the SYN is acknowledged, so the caller has to send the five bytes again.
  play({{"SF 0+5 -", "SA 0 1", "SYN received"}});
  EXPECT_TRUE(pass_until([] { return !tcb; }));
}

TEST_F(TcpTest, AResetSendsOnlyAPlainListenerBack) {
  listen(TcpOpenMode::passive);
  play({{"S 0 -", "SA 0 1", "SYN received"},
        {"R 1 -", "", "Listen"},
        {"S 0 -", "SA 0 1", "SYN received"},
        {"A 1 1", "", "Established"},
        {"R 1 -", "", "gone: Reset/Refused"}});
  listen();
  play({{"S 0 -", "SA 0 1", "SYN received"}, {"R 1 -", "", "gone: Reset/Refused"}});
}

TEST_F(TcpTest, SyndataLetsAGreetingRideOnTheSyn) {
  run("ifconfig lan tcp syndata on");
  listen(TcpOpenMode::clone, {.s_upcall = [](TCB& block, TcpState, TcpState state) {
           // The upcall runs before the SYN is answered, so the data it queues leaves in that
           // answer.
           if (state == TcpState::syn_received) tcp_queue_data(block, buf_from_data(bytes_of("hello")));
         }});
  EXPECT_EQ(receive("S 0 -"), "SPA 0+5 1");
}

TEST_F(TcpTest, SegmentsArePutInOrderAndCutToTheWindow) {
  run("ifconfig lan tcp window 300");
  establish();
  // The window ends at byte 300, so bytes 301 to 350 are cut off, and the FIN behind them goes
  // too.
  play({{"FA 251+100 1", "A 1 1", "Established"},
        {"A 101+100 1", "A 1 1", "Established"},
        {"A 151+100 1", "A 1 1", "Established"},
        {"A 1+120 1", "A 1 301", "Established"}});
  EXPECT_EQ(last.wnd, 0);
  // 420 bytes came for 300 places; the 120 to spare are 50 beyond the window and overlaps of 20
  // and 50.
  EXPECT_EQ(tcb->rerecv, 50u + 20 + 50);
  EXPECT_EQ(receive("A 301+1 1"), "A 1 301");

  EXPECT_EQ(read(), peer_bytes(1, 300));
  EXPECT_EQ(answer(), "A 1 301");
  EXPECT_EQ(last.wnd, 300);
  play({{"A 1+120 1", "A 1 301", "Established"}, {"FA 311+5 1", "A 1 301", "Established"}});
  // With `true` the out-of-order data is thrown away: after bytes 301 to 310 arrive the node asks
  // for 311, though 311 to 315 had come. With `false` the queue is kept, so filling the next gap
  // brings in 321 to 325 and the FIN.
  tcp_release_memory(true);
  play({{"FA 321+5 1", "A 1 301", "Established"}, {"A 301+10 1", "A 1 311", "Established"}});
  tcp_release_memory(false);
  play({{"A 311+10 1", "A 1 327", "Close wait"}});
  EXPECT_EQ(read(), peer_bytes(301, 25));
}

TEST_F(TcpTest, RepeatsBehindAGapDoNotFillTheHeap) {
  establish();
  const uint32_t free_before = heap_available();
  // These are 500,000 bytes in all, but only one copy may stay queued.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(receive("A 101+500 1"), "A 1 1");
  EXPECT_LT(free_before - heap_available(), 20'000u);
  EXPECT_EQ(receive("A 1+100 1"), "A 1 601");
  EXPECT_EQ(read(), peer_bytes(1, 600));
}

TEST_F(TcpTest, TimeoutsBackOff) {
  const auto intervals = [this] {
    std::vector<int> seconds;
    // Each turn measures one silence and then collects the retransmission that ended it; the loop
    // stops when the block is gone. Three retries thus give four intervals, the last of which ends
    // in the reset.
    for (call(); tcb; answer()) seconds.push_back(seconds_of_silence());
    EXPECT_TRUE(last.flags.rst);
    EXPECT_EQ(state(), "gone: Reset/Refused");
    return seconds;
  };
  run("ifconfig lan tcp retries 3");
  EXPECT_THAT(intervals(), ElementsAre(5, 10, 20, 40));
  run("ifconfig lan tcp maxwait 12000");
  EXPECT_THAT(intervals(), ElementsAre(5, 10, 12, 12));
  // 0 lifts the limit, as the 15 and 20 seconds below show.
  run("ifconfig lan tcp maxwait 0");
  run("ifconfig lan tcp timertype linear");
  EXPECT_THAT(intervals(), ElementsAre(5, 10, 15, 20));
  // The multiplier stops growing at 2, so the interval stays at 10 seconds.
  run("ifconfig lan tcp blimit 2");
  EXPECT_THAT(intervals(), ElementsAre(5, 10, 10, 10));
}

TEST_F(TcpTest, ExtremeSettingsSaturate) {
  run("ifconfig lan tcp retries 0");
  // An MSS of 0 still lets data move, one byte per segment.
  run("ifconfig lan tcp mss 0");
  establish();
  EXPECT_EQ(write(100'000), "A 1+1 1, A 2+1 1");
  EXPECT_EQ(tcb->sndcnt, 100'000u);
  // Doubling 5 seconds forty times does not fit in 32 bits, so the timer has to stop at a large
  // value instead of wrapping to a short one.
  for (int i = 0; i < 40; ++i) tcp_force_retransmit(*tcb);
  EXPECT_GE(timer_duration_ms(tcb->timer), uint32_t{INT32_MAX});

  // Steps of 30,000 pass 65,535 at the third, so the congestion window must stick at its maximum.
  tcb->mss = 30'000;
  peer_window = 1;
  for (int i = 0; i < 8; ++i) receive("A 1 1");
  EXPECT_EQ(tcb->cwind, UINT16_MAX);
}

TEST_F(TcpTest, SlowStartAndFastRetransmit) {
  establish();
  EXPECT_EQ(write(2000), "A 1+100 1");
  // Each acknowledgment opens the congestion window by one segment, up to 400. The third duplicate
  // of 301 resends that segment, halves the window to a threshold of 200 and sets it to 200 + 3 *
  // 100 = 500, which lets 701 out. A fourth makes it 600. New data acknowledged brings it back to
  // 200, plus 100 * 100 / 200 = 250.
  play({{"A 1 101", "A 101+100 1, A 201+100 1", "Established"},
        {"A 1 201", "A 301+100 1, A 401+100 1", "Established"},
        {"A 1 301", "A 501+100 1, A 601+100 1", "Established"},
        {"A 1 301", "", "Established"},
        {"A 1 301", "", "Established"},
        {"A 1 301", "A 301+100 1, A 701+100 1", "Established"},
        {"A 1 301", "A 801+100 1", "Established"},
        {"A 1 901", "A 901+100 1, A 1001+100 1", "Established"}});
  EXPECT_EQ(tcb->ssthresh, 200);
  EXPECT_EQ(tcb->cwind, 250);
  EXPECT_EQ(tcb->resent, 100u);
}

TEST_F(TcpTest, AnIdleConnectionStartsSlowlyAgain) {
  establish();
  write(100);
  receive("A 1 101");
  EXPECT_EQ(write(200), "A 101+100 1, PA 201+100 1");
  receive("A 1 301");
  pass_ms(10'000);
  // Before the pause two segments went out at once; now it is one again.
  EXPECT_EQ(write(200), "A 301+100 1");
}

TEST_F(TcpTest, RoundTripsAreRememberedButNotFromRetransmissions) {
  call();
  const uint32_t start = msclock();
  pass_ms(1000);
  const uint32_t rtt = msclock() - start;
  receive("SA 0 1");
  // The estimate starts at 5000 ms and moves an eighth of the way to each sample, rounded: a trip
  // of 1000 ms gives 36004 / 8 = 4500. The deviation moves by a quarter.
  const uint32_t srtt = (7 * 5000 + rtt + 4) / 8;
  EXPECT_EQ(tcb->srtt, srtt);
  EXPECT_EQ(tcb->mdev, (5000 - rtt + 2) / 4);

  write(10);
  seconds_of_silence();
  EXPECT_EQ(answer(), "PA 1+10 1");
  receive("A 1 11");
  // An acknowledgment of resent data could belong to either copy, so it is not measured.
  EXPECT_EQ(tcb->srtt, srtt);
  EXPECT_EQ(run("tcp irtt"), strprintf("TCP default irtt: 5000\n44.0.0.2: srtt %u mdev 0\n", rtt));

  ++conn.local.port;
  call();
  // A new call to the same host starts from the remembered time; another host gets the default.
  EXPECT_EQ(tcb->srtt, rtt);
  conn.remote.address += 16;
  call();
  EXPECT_EQ(tcb->srtt, 5000u);
}

TEST_F(TcpTest, AnsweredProbesBackOffButNeverGiveUp) {
  run("ifconfig lan tcp retries 2");
  run("ifconfig lan tcp timertype linear");
  peer_window = 0;
  establish();
  EXPECT_EQ(write(50), "A 1+1 1");
  // Six answered probes are more than the two retries allowed, and still the connection lives.
  // Once the window opens and the peer falls silent, the limit applies again.
  for (int probe = 0, before = 0; probe < 6; ++probe) {
    receive("A 1 1");
    const int interval = seconds_of_silence();
    EXPECT_GT(interval, before);
    before = interval;
    EXPECT_EQ(answer(), "A 1+1 1");
  }
  peer_window = 20;
  EXPECT_EQ(receive("A 1 1"), "A 1+20 1");
  EXPECT_TRUE(pass_until([] { return !tcb; }, 600'000));
}

// A bare ACK carries the sender's place in its own stream, which need not be in our window.
TEST_F(TcpTest, BareAcksFromJustOutsideTheWindowStillCount) {
  run("ifconfig lan tcp window 200");
  establish();
  // The unread 200 bytes close the window at 201. Numbers 101 and 202 are near enough for their
  // acknowledgments to count; 90000 is not, so the ten bytes stay queued.
  receive("A 1+200 1");
  write(10);
  EXPECT_EQ(receive("A 101 11"), "A 11 201");
  EXPECT_EQ(tcb->sndcnt, 0u);
  EXPECT_EQ(receive("A 202 11"), "");
  write(10);
  EXPECT_EQ(receive("A 90000 21"), "A 21 201");
  EXPECT_EQ(tcb->sndcnt, 10u);
}

TEST_F(TcpTest, LackOfMemoryDoesNotEndTheStream) {
  establish();
  // Built before the heap is emptied, as no buffer could be had afterwards.
  Packet data = buf_from_data(bytes_of("0123456789"));
  std::vector<HeapBytes> hoard;
  for (size_t size = 1 << 24; size > 0; size /= 2) {
    while (void* block = heap_malloc(size)) hoard.emplace_back(block);
  }
  tcp_queue_data(*tcb, std::move(data));
  tcp_close_connection(*tcb);
  hoard.clear();
  EXPECT_EQ(answer(), "");
  // Nothing could be sent while memory was short, so the retransmission timer has to send the data
  // and the FIN.
  seconds_of_silence();
  EXPECT_EQ(answer(), "FPA 1+10 1");
}

TEST_F(TcpTest, IcmpErrorsCountOnlyForSegmentsInFlight) {
  establish();
  write(100);
  receive("A 1 101");
  write(200);
  const auto report = [&](icmp_header error, uint32_t seq) {
    Packet message;
    encode_tcp_header({.source_port = 4000, .dest_port = 5000, .seq = node_iss + seq}, message, nullptr);
    encode_ip_header(
        {.source = node_address, .dest = peer_address, .length = 40, .protocol = ip_protocol::tcp}, message);
    // An ICMP error quotes the IP header and 8 bytes more, which hold just the ports and the
    // sequence number. The node has to find the connection from those.
    buf_trim(message, ip_header_length + 8);
    encode_icmp_header(error, message);
    receive(std::move(message), ip_protocol::icmp);
  };
  // Byte 1 is already acknowledged, so this report is stale. Bytes 101 to 300 are in flight, so
  // the next one cuts the congestion window to one segment.
  report({IcmpType::source_quench}, 1);
  EXPECT_GT(tcb->cwind, 100);
  report({IcmpType::source_quench}, 101);
  EXPECT_EQ(tcb->cwind, 100);
  report({IcmpType::unreachable, 1}, 201);
  EXPECT_EQ(tcb->icmp_type, 3);
  EXPECT_EQ(tcb->icmp_code, 1);
  EXPECT_EQ(state(), "Established");
}

TEST_F(TcpTest, TheUserMayResetTheConnectionInAnyUpcall) {
  static int countdown;
  static constexpr auto count_down = [](TCB& block, int) {
    if (--countdown == 0) tcp_abort_connection(block);
  };
  listen(TcpOpenMode::clone, {count_down, count_down, [](TCB& block, TcpState from, TcpState to) {
                                on_state(block, from, to);
                                // The abort itself leads to the closed state, so counting that
                                // upcall would make the count depend on the abort.
                                if (to != TcpState::closed) count_down(block, 0);
                              }});
  // Each round aborts one upcall later than the round before. The loop ends when the dialogue has
  // fewer upcalls than `fatal`, so that the countdown stays above zero and the connection
  // survives.
  for (int fatal = 1; countdown <= 0; ++fatal) {
    countdown = fatal;
    receive("S 0 -");
    if (tcb) write(10);
    for (const char* step : {"FA 11+10 11", "A 1 1", "A 1+10 11"}) receive(step);
    EXPECT_EQ(state(), countdown > 0 ? "Close wait" : "gone: Reset/Refused") << fatal;
  }
  // Only the last connection is left; each aborted one must have taken itself off the count.
  EXPECT_EQ(tcp_mib[TcpMib::curr_estab], 1u);
}

TEST_F(TcpTest, AConnectionOutlivesItsInterface) {
  establish();
  iface_detach(*lan);
  EXPECT_EQ(write(10), "");
  lan = &attach_test_iface("other", "None", node_address);
  // The connection is not tied to the old interface: the next retransmission follows the new
  // route.
  insert_route(0, 0, 0, lan, 1, 0, false);
  seconds_of_silence();
  EXPECT_EQ(answer(), "PA 1+10 1");
}

}  // namespace
}  // namespace zorv
