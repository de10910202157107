#include <random>

#include "tests/unit/zorv/net/ax25/radio_test.h"
#include "zorv/kernel/command/top_level.h"
#include "zorv/kernel/core/clock.h"
#include "zorv/kernel/socket/ax25_socket.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/net/ip/ip_header.h"

namespace zorv {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

class Ax25Link : public RadioTest {
 protected:
  using RadioTest::RadioTest;

  AXCB* link() const { return ax25_cb_lookup(call("NODE"), call("PEER"), ax0); }

  /// Sets parameters of "ax0", and has PEER connect.
  void connect(const Frames& parameters = {}) {
    for (const std::string& parameter : parameters) run("ifconfig ax0 ax25 " + parameter);
    ASSERT_THAT(hear("SABM P"), ElementsAre("UA F"));
  }

  Frames send(std::string_view text) const {
    ax25_send(*link(), buf_from_data(bytes_of(text)), ax25_pid::no_layer3);
    return take_sent();
  }

  std::string received(size_t count = 0) const { return buf_to_text(ax25_recv(*link(), count)); }

  /// Waits for the node to send something, and says after how many whole seconds.
  static std::string next_sent() {
    const uint32_t start = msclock();
    if (!pass_until([] { return !sent.empty(); }, 400'000)) return "nothing";
    return std::to_string((msclock() - start) / 1000) + "s " + take_sent().at(0);
  }

  /// The link's owner then hears how it ended.
  void watch_end() const {
    link()->s_upcall = [](AXCB& ended, Ax25State, Ax25State state) {
      if (state != Ax25State::disconnected) return;
      endings.push_back(ax25_reason_name(ended.reason));
      ax25_free_cb(ended);
    };
  }
  static inline std::vector<std::string> endings;
};

TEST_F(Ax25Link, CarriesTextAndEnds) {
  connect({"paclen 4", "maxframe 2"});
  watch_end();
  EXPECT_THAT(send("abcdefghij"), ElementsAre("I s0 r0:abcd", "I s1 r0:efgh"));
  dialogue({{"I s0 r1:one", "I s2 r1:ij"},
            {"I P s1 r3:two", "RR F r2"},
            {"I s2 r3:", "RR r3"},
            {"RR P r3", "RR F r3"}});
  EXPECT_EQ(received(), "onetwo");
  EXPECT_FALSE(timer_running(link()->t1));
  dialogue({{"DISC P", "UA F"}});
  EXPECT_THAT(endings, ElementsAre("Normal"));
}

TEST_F(Ax25Link, FramesOutsideALinkLeaveNoBlock) {
  dialogue({{"I P s0 r0:x", "DM F"},
            {"RR r0"},
            {"DM P"},
            {"DISC", "DM"},
            {"SABME P", "DM F"},
            {"PEER>QST SABM P"},
            {"PEER>OTHER SABM P"}});
  Packet no_control = build("SABM");
  buf_trim(no_control, 2 * callsign_length);
  ax25_input(*ax0, std::move(no_control));

  heap_settings.threshold = INT32_MAX;
  dialogue({{"SABM P", "DM F"}});
  EXPECT_THAT(ax25_links(), IsEmpty());
}

TEST_F(Ax25Link, OutgoingConnect) {
  const auto open = [&] { return ax25_open(ax0, call("NODE"), call("PEER"), Ax25Open::active, -1); };
  ASSERT_TRUE(open());
  EXPECT_FALSE(open());
  EXPECT_THAT(send("early"), ElementsAre("SABM P"));
  ax25_close(*link());
  EXPECT_EQ(next_sent(), "10s SABM P");
  dialogue({{"I P s0 r0:x"}, {"SABM P", "UA F"}, {"UA F", "I s0 r0:early"}, {"FRMR", "SABM P"}});
  watch_end();
  dialogue({{"DM F"}});
  EXPECT_THAT(endings, ElementsAre("DM received"));
}

TEST_F(Ax25Link, ASocketCallsFromTheMailboxCallsign) {
  proc_create("caller", 512, [] {
    const Socket s = sock_create(Family::ax25, SocketKind::stream);
    sock_connect(s, {.family = Family::ax25, .callsign = call("PEER"), .name = "ax0"});
    sock_set_mode(s, SocketMode::ascii);
    for (std::string line; sock_read_line(s, line, 80) > 0;) sock_put_string(s, "got " + line);
  });
  EXPECT_THAT(take_sent(), ElementsAre("BBS>PEER SABM P"));
  dialogue({{"PEER>BBS UA F"},
            {"PEER>BBS I s0 r0:hi\r", "BBS>PEER I s0 r1:got hi\r"},
            {"PEER>BBS DISC P", "BBS>PEER UA F"}});
  EXPECT_THAT(ax25_links(), IsEmpty());
}

TEST_F(Ax25Link, ClosingDiscardsAndRepeatsTheRequest) {
  connect();
  send("lost");
  ax25_close(*link());
  EXPECT_THAT(take_sent(), ElementsAre("DISC P"));
  EXPECT_EQ(next_sent(), "10s DISC P");
  dialogue({{"SABM P", "DM F"}, {"I P s0 r0:x", "DM F"}, {"DISC P", "UA F"}, {"UA F"}});
  EXPECT_FALSE(link());
}

TEST_F(Ax25Link, SabmIsARestartOnlyOnceThePeerHadOurUa) {
  connect();
  send("hello");
  dialogue({{"SABM P", "UA F"}, {"RR r1"}});
  EXPECT_THAT(send("stale"), ElementsAre("I s1 r0:stale"));
  static size_t room = 0;
  link()->t_upcall = [](AXCB&, size_t reported) { room = reported; };
  dialogue({{"SABM P", "UA F"}});
  EXPECT_EQ(room, 256u) << "a writer that waits must hear that the queue was emptied";
  EXPECT_THAT(send("kept"), ElementsAre("I s0 r0:kept"));

  ax25_kick(*link());
  take_sent();
  dialogue({{"SABM P", "UA F", "I s0 r0:kept"}});
}

TEST_F(Ax25Link, RejectsAndIsRejected) {
  connect({"paclen 3", "maxframe 3"});
  send("aaabbbccc");
  dialogue({{"RR r6"},  // never sent, so it acknowledges nothing
            {"REJ r1", "I s1 r0:bbb", "I s2 r0:ccc"},
            {"I s1 r3:b", "REJ r0"},
            {"I s2 r3:c"},
            {"I P s2 r3:c", "RR F r0"},
            {"I s0 r3:a", "RR r1"},
            {"I s2 r3:c", "REJ r1"},
            {"I v1 s2 r3:c", "REJ r1"}});
  EXPECT_EQ(received(), "a");
}

TEST_F(Ax25Link, RecoversByPolling) {
  connect({"pthresh 5"});
  send("too long");
  EXPECT_EQ(next_sent(), "10s RR P r0");
  dialogue({{"RR r0"}, {"RR F r0", "I s0 r0:too long"}, {"RR F r1"}});
  EXPECT_EQ(link()->state, Ax25State::connected);
  EXPECT_EQ(link()->srtt, 5000u) << "a repeated frame is not timed";

  send("ok");
  EXPECT_EQ(next_sent(), "20s I P s1 r0:ok");
  dialogue({{"RR v1 r2"}});
  EXPECT_EQ(link()->state, Ax25State::connected);
}

TEST_F(Ax25Link, BacksOffAndGivesUp) {
  const std::pair<Frames, std::vector<int>> cases[] = {
      {{"timertype e", "blimit 8"}, {4, 8, 16, 16, 16}},
      {{"maxwait 10000"}, {4, 8, 10, 10, 10}},
      {{"timertype l"}, {4, 6, 8, 8, 8}},
      {{"timertype o"}, {4, 4, 4, 4, 4}},
  };
  run("ifconfig ax0 ax25 irtt 2000");
  run("ifconfig ax0 ax25 retries 4");
  for (const auto& [parameters, waits] : cases) {
    connect(parameters);
    watch_end();
    send("x");
    for (size_t i = 0; i < waits.size(); ++i) {
      EXPECT_EQ(next_sent(), std::to_string(waits[i]) + (i < 4 ? "s I P s0 r0:x" : "s DM F"))
          << parameters[0];
    }
    EXPECT_THAT(std::exchange(endings, {}), ElementsAre("Timeout"));
  }
}

TEST_F(Ax25Link, BackOffSaturates) {
  connect({"retries 0", "blimit 4294967295"});
  dialogue({{"RNR r0"}});
  for (int i = 0; i < 70; ++i) {
    const uint32_t before = link()->t1.duration;
    ax25_kick(*link());
    ASSERT_GE(link()->t1.duration, before);
  }
}

TEST_F(Ax25Link, TimesTheRoundTrip) {
  connect();
  send("x");
  pass_ms(1000);
  hear("RR r1");
  EXPECT_NEAR(link()->srtt, 4500, 15);
  EXPECT_NEAR(link()->mdev, 1000, 30);
  EXPECT_NEAR(timer_duration_ms(link()->t1), 8500, 150);
}

TEST_F(Ax25Link, DelayIdlePollAndIdleLimit) {
  connect({"t2 2000", "t3 60000", "t4 100"});
  dialogue({{"I s0 r0:a"}, {"I s1 r0:b"}});
  EXPECT_EQ(next_sent(), "2s RR r2");
  EXPECT_THAT(next_sent(), testing::MatchesRegex("5[78]s RR P r2"));
  dialogue({{"RR F r0"}});
  EXPECT_THAT(next_sent(), testing::MatchesRegex("(39|40)s DISC P"));
}

TEST_F(Ax25Link, FlowControlInBothDirections) {
  connect({"window 4"});
  dialogue({{"I s0 r0:12345", "RR r1"}, {"I s1 r0:6"}, {"I P s1 r0:6", "RNR F r1"}});
  EXPECT_EQ(received(1), "1");
  EXPECT_THAT(take_sent(), IsEmpty());
  EXPECT_EQ(received(1), "2");
  EXPECT_THAT(take_sent(), ElementsAre("RR r1"));

  dialogue({{"RNR r0"}});
  EXPECT_THAT(send("wait"), IsEmpty());
  EXPECT_EQ(next_sent(), "10s RR P r1");
  dialogue({{"RNR F r0"}, {"RR F r0", "I s0 r1:wait"}});
}

TEST_F(Ax25Link, AnUpcallMayCloseOrFreeTheLink) {
  connect();
  link()->t_upcall = [](AXCB& acknowledged, size_t) { ax25_close(acknowledged); };
  send("bye");
  ax25_kick(*link());
  take_sent();
  dialogue({{"RR F r1", "DISC P"}});
  EXPECT_EQ(link()->state, Ax25State::disc_pending);
  ax25_reset(*link());

  connect();
  link()->t_upcall = [](AXCB& acknowledged, size_t) { ax25_reset(acknowledged); };
  send("bye");
  dialogue({{"I s0 r1:late", "DISC P"}});
  EXPECT_THAT(ax25_links(), IsEmpty());
}

TEST_F(Ax25Link, Reassembles) {
  using namespace std::string_literals;
  connect();
  const std::pair<Frames, std::string> cases[] = {
      {{"\x08\x82\xf0on", "\x08\x01ly", "\x08\x00 one"s}, "only one"},
      {{"\x08\x80\xf0short"}, "short"},
      {{"\x08\x82\xf0gap", "\x08\x00!"s, "\xf0next"}, "next"},
      {{"\x08\x81\xf0half", "\xf0intruder", "\x08\x00rest"s}, ""},
      {{"\x08", "\x08\x80", "\x55other"}, ""},
  };
  for (const auto& [frames, text] : cases) {
    for (const std::string& frame : frames) hear(strprintf("I raw s%d r0:", link()->vr) + frame);
    EXPECT_EQ(received(), text);
  }

  ax25_settings.ifilter = true;
  hear(strprintf("I s%d r0:nobody listens", link()->vr));
  EXPECT_EQ(received(), "");
}

TEST_F(Ax25Link, StatusKickResetAndDetach) {
  connect();
  send("abc");
  hear("I s0 r0:hello");
  hear("I s2 r0:gap");
  EXPECT_EQ(run("ax25 status"),
            "&AXB Snd-Q   Rcv-Q   Remote    Local     Iface  State\n"
            "0001 1       5       PEER      NODE      ax0    Connected\n");
  run("ax25 kick 1");
  EXPECT_THAT(
      run("ax25 status 0001"),
      testing::MatchesRegex("&AXB Local     Remote    Iface  RB V.S. V.R. Unack P Retry State\n"
                            "0001 NODE      PEER      ax0    R     1    1 01/01 2 01/10 Recovery\n"
                            "srtt = 5000 mdev = 0 T1: 20.../20... ms; T3: stop/0 ms; T4: 300/300 sec\n"));
  run("ax25 reset 1");
  EXPECT_THAT(take_sent(), ElementsAre("I P s0 r1:abc", "DISC P"));
  EXPECT_EQ(run("ax25 status 1"), "Not a valid control block\n");

  hear("PEER>NODE,DIGI* SABM P");
  run("detach ax0");
  EXPECT_THAT(ax25_links(), IsEmpty());
  EXPECT_EQ(run("ax25 route"), "Target    Iface  Type  Mode Digipeaters\n");
}

TEST_F(Ax25Link, ListenerStartsOnceStopsAndSurvivesItsBlock) {
  const auto listeners = [] {
    const auto all = proc_list();
    return std::count_if(all.begin(), all.end(),
                         [](auto* process) { return process->name == "AX25 listener"; });
  };
  run("start ax25");
  run("start ax25");
  EXPECT_EQ(listeners(), 1);
  EXPECT_THAT(run("ax25 status"), HasSubstr("Listening"));
  run("ax25 kick 1");
  run("ax25 reset 1");
  EXPECT_EQ(listeners(), 0);
  EXPECT_EQ(ax25_listener_socket, -1);

  run("start ax25");
  run_command("stop ax25");
  run("start ax25");
  EXPECT_EQ(listeners(), 1);
  EXPECT_TRUE(sock_ax25_link(ax25_listener_socket));
  run("stop ax25");
  EXPECT_EQ(listeners(), 0);
  EXPECT_THAT(ax25_links(), IsEmpty());
}

TEST_F(Ax25Link, OnlyServiceCallsignsAreAnnouncedAtOnce) {
  run("ax25 alias HILL");
  run("ax25 ttycall TTY");
  const std::pair<const char*, int> cases[] = {
      {"BBS", 4 + 128}, {"HILL-9", 4 + 128}, {"TTY", 512 + 128}, {"NODE", 16}};
  for (const auto& [called, accepted_as] : cases) {
    hear(strprintf("PEER>%s SABM P", called));
    hear(strprintf("PEER>%s RR r0", called));
    EXPECT_EQ(ax25_cb_lookup(call(called), call("PEER"), ax0)->accept_class, accepted_as) << called;
  }

  ax25_settings.convers_call = call("CONF");
  dialogue({{"PEER>CONF SABM P"}});
  ax0->flags |= iface_flag::convers;
  dialogue({{"PEER>CONF SABM P", "CONF>PEER UA F"}});
  EXPECT_EQ(timer_duration_ms(ax25_links().front()->t4) / 1000, 7200u);
}

/// "ax0" and a second port, PEER, hear each other on a channel that loses a tenth of the frames.
class Ax25LossyChannel : public Ax25Link, public testing::WithParamInterface<const char*> {
 protected:
  Ax25LossyChannel() {
    for (const char* setting : {"retries 0", "irtt 500", "maxwait 3000", "t4 0", "paclen 64", GetParam()}) {
      run(std::string("ax25 ") + setting);
    }
    run("ifconfig ax0 encap ax25");
    ax0->raw_output = attach_port("ax1", "PEER", peer_address).raw_output = [](iface& via, Packet frame) {
      static std::minstd_rand random;
      iface* other = find_iface_by_name(via.name == "ax0" ? "ax1" : "ax0");
      if (random() % 10 != 0) enqueue_received(other, LinkClass::ax25, std::move(frame));
      return 0;
    };
  }

  static std::string numbers(int from, int to) {
    std::string text;
    for (int i = from; i < to; ++i) text += std::to_string(i) + ' ';
    return text;
  }

  static constexpr uint32_t peer_address = 0x0a000002;
  static constexpr uint32_t patience_ms = 3'600'000;
};

TEST_P(Ax25LossyChannel, TextArrivesWholeInBothDirections) {
  ax25_open(ax0, call("NODE"), call("PEER"), Ax25Open::active, -1);
  ASSERT_TRUE(pass_until([&] { return ax25_is_up(*link()); }));
  AXCB& far_end = *ax25_cb_lookup(call("PEER"), call("NODE"), find_iface_by_name("ax1"));

  const std::string there = numbers(0, 2000), back = numbers(5000, 6000);
  ax25_send(far_end, buf_from_data(bytes_of(back)), ax25_pid::no_layer3);
  send(there);
  std::string got_there, got_back;
  pass_until(
      [&] {
        got_there += buf_to_text(ax25_recv(far_end));
        got_back += received();
        return link()->txq.empty() && far_end.txq.empty();
      },
      patience_ms);
  EXPECT_EQ(got_there, there);
  EXPECT_EQ(got_back, back);
}

TEST_P(Ax25LossyChannel, SegmentedDatagramsArriveWholeAndInOrder) {
  constexpr uint8_t protocol = 99;
  const Socket receiver = sock_create(Family::internet, SocketKind::raw, protocol);
  Frames payloads, arrived;
  proc_create("receiver", 512, [&] {
    for (Packet data; sock_recv_buffer(receiver, data) > 0;) arrived.push_back(buf_to_text(data));
  });
  run("arp add 10.0.0.2 ax25 PEER ax0");
  run("mode ax0 vc");

  for (int i = 1; i <= 30; ++i) {
    Packet datagram = buf_from_data(bytes_of(payloads.emplace_back(numbers(i, 5 * i))));
    const auto length = static_cast<uint16_t>(ip_header_length + datagram.length());
    encode_ip_header(
        {.source = 0x0a000009, .dest = peer_address, .length = length, .ttl = 9, .protocol = protocol},
        datagram);
    ASSERT_EQ(ax25_send_datagram(*ax0, std::move(datagram), peer_address, 0), 0);
  }
  pass_until([&] { return link()->txq.empty(); }, patience_ms);
  EXPECT_EQ(arrived, payloads);
}

INSTANTIATE_TEST_SUITE_P(Settings, Ax25LossyChannel,
                         testing::Values("maxframe 1", "maxframe 7", "t2 300", "version 1", "window 100"));

TEST_F(Ax25Link, GarbageLeavesNothingBehind) {
  run("ax25 hport ax0 off");
  const uint32_t before = heap_available();
  std::minstd_rand random;
  for (int round = 0; round < 5000; ++round) {
    std::vector<uint8_t> bytes = buf_to_data(build(round % 50 == 0 ? "SABM P" : "I s0 r0:some text"));
    if (round % 50 != 0) {
      for (size_t i = round % 5 == 0 ? 0 : 2 * callsign_length; i < bytes.size(); ++i)
        bytes[i] = random() & 0xff;
      bytes.resize(bytes.size() - random() % 14);
    }
    ax25_input(*ax0, buf_from_data(bytes));
    if (link() && round % 7 == 0) send("reply");
    if (round % 20 == 0) pass_ms(500);
  }
  ASSERT_TRUE(pass_until([] { return ax25_links().empty(); }, 7'200'000));
  EXPECT_NEAR(heap_available(), before, 512);
}

}  // namespace
}  // namespace zorv
