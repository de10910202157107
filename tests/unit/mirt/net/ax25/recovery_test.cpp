#include <random>

#include "mirt/kernel/core/bytes.h"
#include "mirt/net/arp/arp.h"
#include "mirt/net/ax25/commands.h"
#include "mirt/net/ip/ip.h"
#include "mirt/net/ip/route.h"
#include "tests/unit/mirt/net/ax25/ax25_fixture.h"

namespace mirt {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr uint8_t sabm = ax25_control_byte(Ax25Type::sabm, true);
constexpr uint8_t dm = ax25_control_byte(Ax25Type::dm, true);

constexpr uint8_t iframe(int ns, int nr, bool poll = false) {
  return ax25_control_byte(Ax25Type::i, poll, static_cast<uint8_t>(nr), static_cast<uint8_t>(ns));
}
constexpr uint8_t rr(int nr, bool pf = false) { return static_cast<uint8_t>(1 | nr << 5 | (pf ? 0x10 : 0)); }
constexpr uint8_t rnr(int nr) { return static_cast<uint8_t>(5 | nr << 5); }

std::string text_of(Packet packet) { return buf_to_text(packet); }

/// A minimal IP header from 10.0.0.9 to 10.0.0.1, and the data.
std::string ip_datagram(const std::string& data) {
  const auto length = static_cast<uint16_t>(20 + data.size());
  std::string header = {0x45,
                        0x00,
                        static_cast<char>(length >> 8),
                        static_cast<char>(length & 0xff),
                        0,
                        1,
                        0,
                        0,
                        64,
                        99,
                        0,
                        0,
                        10,
                        0,
                        0,
                        9,
                        10,
                        0,
                        0,
                        1};
  return header + data;
}

class Ax25RecoveryTest : public Ax25Test {
 protected:
  Ax25RecoveryTest() { ax0.ax25->t2 = 0; }

  /// A link that A made to the node.
  AXCB& link_from(const char* remote, bool dama = false) {
    EXPECT_THAT(receive({std::string(remote) + ">MIRT", sabm, 'c', -1, "", dama}),
                ElementsAre("MIRT>" + std::string(remote) + " UA r+"));
    AXCB* link = ax25_cb_lookup(call(remote).data(), call("MIRT").data());
    link->socket = 300;  // a user who is not a socket: what arrives stays queued
    link->recv_upcall = [](AXCB&, size_t) {};
    return *link;
  }
};

TEST_F(Ax25RecoveryTest, T1FollowsTheRoundTripWithinItsCapAndFloorAndBacksOff) {
  // What a duration becomes in 55 ms ticks: rounded up, and one more.
  const auto held = [](uint32_t ms) { return ((ms + 54) / 55 + 1) * 55; };
  struct Case {
    int32_t srt, mdev;
    uint16_t t1;
    uint32_t expected_ms;
  };
  const Case cases[] = {
      {3000, 500, 10, 5000},
      {40000, 0, 10, 30000},
      {200, 0, 10, 2000},
      {100000, 0, 25, 75000},
  };
  AXCB link;
  link.interface = &ax0;
  ax25_cb_init_timers(link);
  for (const Case& c : cases) {
    ax0.ax25->t1 = c.t1;
    link.srt = c.srt;
    link.mdev = c.mdev;
    ax25_t1_from_rtt(link);
    EXPECT_EQ(timer_duration_ms(link.t1), held(c.expected_ms)) << c.srt;
  }
  ax0.ax25->t1 = 10;
  timer_set_ms(link.t1, 4000);
  ASSERT_EQ(timer_duration_ms(link.t1), 74u * 55);
  ax25_t1_backoff(link);
  EXPECT_EQ(timer_duration_ms(link.t1), 94u * 55);
}

TEST_F(Ax25RecoveryTest, DelayedAcknowledgementAndIdleLink) {
  ax0.ax25->t2 = 2;
  AXCB& link = link_from("A");
  EXPECT_THAT(receive({"A>MIRT", iframe(0, 0), 'c', ax25_pid::text, "one"}), IsEmpty());
  EXPECT_THAT(receive({"A>MIRT", iframe(1, 0), 'c', ax25_pid::text, "two"}), IsEmpty());
  EXPECT_THAT(pass(2200), ElementsAre("MIRT>A RR2 r"));
  EXPECT_EQ(text_of(ax25_recv(link, 0)), "onetwo");
  // Idle for T3, the link is ended.
  EXPECT_TRUE(pass_until([] { return !sent().empty(); }, 700'000));
  EXPECT_THAT(take(), ElementsAre("MIRT>A DISC c+"));
}

TEST_F(Ax25RecoveryTest, BusyReceiverRefusesWhatItCannotHold) {
  ax0.ax25->window = 8;
  AXCB& link = link_from("A");
  EXPECT_THAT(receive({"A>MIRT", iframe(0, 0), 'c', ax25_pid::text, "12345678"}),
              ElementsAre("MIRT>A RNR1 r"));
  // Not stored while RNR stands: its N(S) stays unacknowledged.
  EXPECT_THAT(receive({"A>MIRT", iframe(1, 0), 'c', ax25_pid::text, "more"}), ElementsAre("MIRT>A RNR1 r"));
  EXPECT_EQ(text_of(ax25_recv(link, 0)), "12345678");
  EXPECT_THAT(take(), ElementsAre("MIRT>A RR1 r"));
  EXPECT_THAT(receive({"A>MIRT", iframe(1, 0), 'c', ax25_pid::text, "more"}), ElementsAre("MIRT>A RR2 r"));
  EXPECT_EQ(text_of(ax25_recv(link, 0)), "more");
}

TEST_F(Ax25RecoveryTest, BusyPeerIsPolledAfterT4) {
  AXCB& link = link_from("A");
  EXPECT_THAT(receive({"A>MIRT", rnr(0), 'r'}), IsEmpty());
  ax25_send(&link, buf_from_data(bytes_of(std::string(256, 'x'))), false);
  EXPECT_THAT(take(), IsEmpty());
  EXPECT_THAT(pass(61'000), ElementsAre("MIRT>A RR0 c+"));
  EXPECT_THAT(receive({"A>MIRT", rr(0, true), 'r'}), ElementsAre("MIRT>A I00 c " + std::string(256, 'x')));
}

TEST_F(Ax25RecoveryTest, TextAndDatagramsQueuedTogetherKeepTheirForm) {
  AXCB& link = link_from("A");
  ax25_send(&link, buf_from_data(bytes_of("abc")), false);
  std::string datagram = "\xcc" + ip_datagram("x");
  ax25_send(&link, buf_from_data(bytes_of(datagram)), true);
  EXPECT_THAT(pass(1100), ElementsAre("MIRT>A I00 c abc"));
  EXPECT_THAT(receive({"A>MIRT", rr(1), 'r'}), ElementsAre("MIRT>A I10 c pid204 " + datagram.substr(1)));
}

TEST_F(Ax25RecoveryTest, IpInTextFramesIsIpCam) {
  link_from("A");
  const std::string datagram = ip_datagram("data");
  receive({"A>MIRT", iframe(0, 0), 'c', ax25_pid::text, datagram});
  const arp_entry* entry = find_arp_entry(arp_hardware::ax25, 0x0a000009);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->mode, 2);
  EXPECT_FALSE(timer_running(entry->timer));
}

TEST_F(Ax25RecoveryTest, IpFromAStationLearnsTheWayBack) {
  ax0.address = 0x0a000001;
  // From 10.0.0.<host>, with its header checksum, so that the router delivers it.
  const auto from = [](char host) {
    std::string datagram = ip_datagram("data");
    datagram[15] = host;
    const auto check = static_cast<uint16_t>(~ones_complement_sum(bytes_of(datagram.substr(0, 20))));
    datagram[10] = static_cast<char>(check >> 8);
    datagram[11] = static_cast<char>(check & 0xff);
    return datagram;
  };
  receive({"A>MIRT", ax25_control_byte(Ax25Type::ui), 'v', ax25_pid::ip, from(7)});
  link_from("B");
  receive({"B>MIRT", iframe(0, 0), 'c', ax25_pid::ip, from(8)});
  for (const uint32_t host : {0x0a000007u, 0x0a000008u}) {
    const route_entry* back = find_route_exact(host, 32);
    ASSERT_TRUE(back) << host;
    EXPECT_EQ(back->via, &ax0);
    EXPECT_EQ(back->gateway, 0u);
  }
  // ARP learns each sender's call for good, in the mode its datagram came in.
  const struct {
    uint32_t host;
    const char* station;
    uint16_t mode;
  } learned[] = {{0x0a000007, "A", 0}, {0x0a000008, "B", 1}};
  for (const auto& each : learned) {
    const arp_entry* entry = find_arp_entry(arp_hardware::ax25, each.host);
    ASSERT_TRUE(entry) << each.station;
    EXPECT_TRUE(ax25_addr_equal(entry->hardware_address.data(), call(each.station).data()));
    EXPECT_EQ(entry->mode, each.mode);
    EXPECT_FALSE(timer_running(entry->timer));
  }
}

TEST_F(Ax25RecoveryTest, SegmentsAreJoinedOnlyWhenAllCame) {
  link_from("A");
  const uint32_t before = ip_mib[IpMib::in_receives];
  const std::string datagram = ip_datagram(std::string(40, 'y'));
  const std::string pieces[] = {std::string("\x82\xcc", 2) + datagram.substr(0, 20),
                                std::string("\x01", 1) + datagram.substr(20, 20),
                                std::string("\x00", 1) + datagram.substr(40)};
  receive({"A>MIRT", iframe(0, 0), 'c', ax25_pid::segment, pieces[0]});
  receive({"A>MIRT", iframe(1, 0), 'c', ax25_pid::segment, pieces[2]});
  EXPECT_EQ(ip_mib[IpMib::in_receives], before);
  receive({"A>MIRT", iframe(2, 0), 'c', ax25_pid::segment, pieces[0]});
  receive({"A>MIRT", iframe(3, 0), 'c', ax25_pid::segment, pieces[1]});
  receive({"A>MIRT", iframe(4, 0), 'c', ax25_pid::segment, pieces[2]});
  EXPECT_EQ(ip_mib[IpMib::in_receives], before + 1);
}

TEST_F(Ax25RecoveryTest, OnePollServesEveryDamaLinkAndTheCountHolds) {
  // The plain station comes first: once a master holds the channel, the node answers only in its polls.
  AXCB& plain = link_from("P");
  AXCB& first = link_from("M1", true);
  AXCB& second = link_from("M2", true);
  EXPECT_THAT(params_set(), ElementsAre("5 1"));
  EXPECT_EQ(ax0.ax25->dama_links, 2);
  EXPECT_THAT(iface_show_text(ax0), testing::HasSubstr("\n           DAMA slave on with 2 connection(s)\n"));
  // An old-version SABM from a master is refused and not counted.
  EXPECT_THAT(receive({"M3>MIRT", sabm, 'v', -1, "", true}), ElementsAre("MIRT>M3 DM r"));
  EXPECT_EQ(ax0.ax25->dama_links, 2);
  // No UI frame goes while a master has the channel.
  const Ax25Address qst = call("QST");
  EXPECT_EQ(ax25_send_ui_routed(ax0, qst, Bytes(ax25_iface_call(ax0), 7), ax25_pid::text,
                                buf_from_data(bytes_of("b"))),
            -1);

  for (AXCB* link : {&first, &second, &plain})
    ax25_send(link, buf_from_data(bytes_of(std::string(256, 'z'))), false);
  EXPECT_THAT(take(), IsEmpty());
  std::vector<std::string> polled = receive({"M1>MIRT", rr(0, true), 'c', -1, "", true});
  ASSERT_EQ(polled.size(), 4u);
  EXPECT_EQ(polled[0], "MIRT>M1 I00 c " + std::string(256, 'z'));
  EXPECT_THAT(std::vector<std::string>(polled.begin() + 1, polled.begin() + 3),
              testing::UnorderedElementsAre("MIRT>M2 I00 c " + std::string(256, 'z'),
                                            "MIRT>P I00 c " + std::string(256, 'z')));
  EXPECT_EQ(polled[3], "MIRT>M1 RR0 r+");
  // Outside a poll nothing goes, not even an acknowledgement.
  EXPECT_THAT(receive({"P>MIRT", iframe(0, 1), 'c', ax25_pid::text, "p"}), IsEmpty());
  EXPECT_THAT(receive({"M2>MIRT", dm, 'r', -1, "", true}), IsEmpty());
  EXPECT_EQ(ax0.ax25->dama_links, 1);
  EXPECT_THAT(params_set(), ElementsAre("5 1"));
  ax25_reset(&first);
  EXPECT_EQ(ax0.ax25->dama_links, 0);
  EXPECT_THAT(params_set(), ElementsAre("5 1", "5 0"));
  EXPECT_THAT(iface_show_text(ax0), testing::EndsWith("           DAMA slave off\n"));
}

TEST_F(Ax25RecoveryTest, ASilentMasterIsLeftAfterT6) {
  link_from("M", true);
  EXPECT_THAT(pass(299'000), IsEmpty());
  EXPECT_THAT(pass(2'000), ElementsAre("MIRT>M DISC c+"));
  EXPECT_THAT(params_set(), ElementsAre("5 1", "5 0"));
  EXPECT_EQ(ax0.ax25->dama_links, 0);
}

TEST_F(Ax25RecoveryTest, T6IsShownRunningOnlyUnderAMaster) {
  show_ax25_control_block(link_from("P"));
  std::string detail = take_output();
  EXPECT_NE(detail.find("DAMA: No\n"), std::string::npos) << detail;
  EXPECT_NE(detail.find("T6: -/300 sec\n"), std::string::npos) << detail;
  show_ax25_control_block(link_from("M", true));
  detail = take_output();
  EXPECT_NE(detail.find("DAMA: Yes\n"), std::string::npos) << detail;
  EXPECT_NE(detail.find("T6: 300/300 sec\n"), std::string::npos) << detail;
}

TEST_F(Ax25RecoveryTest, RelayIsRefusedWhenTheFarPairIsTaken) {
  const Ax25Address s = call("S");
  const Ax25Address d = call("D");
  AXCB* taken = ax25_open(&ax0, s.data(), d.data(), ax25_mode::active, nullptr, nullptr, nullptr, 301);
  ASSERT_TRUE(taken);
  EXPECT_THAT(take(), ElementsAre("S>D SABM c+"));
  EXPECT_THAT(receive({"S>D,MIRT", sabm}), ElementsAre("D>S,MIRT* DM r+"));
  EXPECT_EQ(ax25_cb_list, taken);
  EXPECT_EQ(taken->next, nullptr);
}

TEST_F(Ax25RecoveryTest, FlexnetStationsAreRelayedUnchanged) {
  EXPECT_THAT(receive({"F>D,MIRT", iframe(0, 0), 'c', ax25_pid::flexnet, "x"}),
              ElementsAre("D>F,MIRT* DM r"));
  EXPECT_THAT(receive({"F>D,MIRT", sabm}), ElementsAre("F>D,MIRT* SABM c+"));
  EXPECT_EQ(ax25_cb_list, nullptr);
}

TEST_F(Ax25RecoveryTest, DialoguesInAnyOrderKeepTheDamaCountAndThePairs) {
  // Stations that talk to the node, through it, or as DAMA masters, in frames of every type that come in
  // any order, while time passes and users send and close. After every frame the count of DAMA links is
  // the number of live links that hold the flag, the TNC's duplex follows it, and relayed legs point at
  // each other.
  const uint32_t before = heap_core_left();
  std::mt19937 random(18);
  const char* const paths[] = {"A>MIRT", "B>MIRT", "A>C,MIRT", "C>A,MIRT", "B>C,MIRT", "C>B,MIRT"};
  const uint8_t types[] = {0x00, 0x01, 0x05, 0x09, 0x2f, 0x43, 0x0f, 0x63, 0x87};
  const auto holds = [&] {
    int flagged = 0;
    for (const AXCB* link = ax25_cb_list; link; link = link->next) {
      flagged += link->dama ? 1 : 0;
      if (link->peer && link->peer->peer != link) return false;
    }
    // The TNC is in full duplex while, and only while, a DAMA link is counted.
    const bool full_duplex = !params_set().empty() && params_set().back() == "5 1";
    return ax0.ax25->dama_links == flagged && full_duplex == (flagged != 0);
  };
  for (int round = 0; round < 4000; ++round) {
    TestFrame frame{paths[random() % 6], types[random() % 9], "cvr"[random() % 3]};
    if (frame.control == 0) frame.control = static_cast<uint8_t>(random() % 8 << 1 | random() % 8 << 5);
    if ((frame.control & 3) == 1) frame.control |= static_cast<uint8_t>(random() % 8 << 5);
    if (random() % 2) frame.control |= ax25_control_byte(Ax25Type::i, true);  // the P/F bit alone
    frame.dama_master = random() % 3 == 0;
    if ((frame.control & 1) == 0) {
      frame.pid = random() % 4 == 0 ? ax25_pid::segment : ax25_pid::text;
      frame.data = std::string(random() % 300, 'x');
    }
    receive(frame);
    ASSERT_TRUE(holds()) << round;
    switch (random() % 8) {
      case 0: pass(static_cast<uint32_t>(random() % 20'000)); break;  // timers run, T1 to T6
      case 1:
        if (ax25_cb_list && ax25_cb_list->state != Ax25State::listen)
          ax25_send(ax25_cb_list, buf_from_data(bytes_of(std::string(random() % 600, 'y'))), random() % 2);
        break;
      case 2:
        if (ax25_cb_list) ax25_close(ax25_cb_list);
        break;
      case 3:
        if (ax25_cb_list) ax25_reset(ax25_cb_list);
        break;
      default: break;
    }
    settle();
    take();
    ASSERT_TRUE(holds()) << round;
  }
  for (AXCB* link = ax25_cb_list; link; link = ax25_cb_list) ax25_free_cb(link);
  EXPECT_EQ(ax0.ax25->dama_links, 0);
  take();
  for (ax25_route_entry*& head : ax25_route_table) {
    while (ax25_route_entry* entry = head) {
      head = entry->next;
      heap_free(entry);
    }
  }
  EXPECT_TRUE(heap_check());
  EXPECT_GE(heap_core_left() + 4096, before);
}

TEST_F(Ax25RecoveryTest, RouteWalksEndAtALoopAndAtNineStations) {
  ax25_route_entry* a = ax25_route_lookup(call("A").data(), true);
  ax25_route_entry* b = ax25_route_lookup(call("B").data(), true);
  a->via = b;
  b->via = a;
  const Ax25Address own = call("MIRT");
  EXPECT_EQ(ax25_send_ui_routed(ax0, call("A"), own, ax25_pid::text, buf_from_data(bytes_of("x"))), -1);
  // A chain of ten stations needs nine digipeaters: the frame goes as without a route.
  ax25_route_entry* previous = nullptr;
  for (int i = 0; i < 10; ++i) {
    ax25_route_entry* entry = ax25_route_lookup(call("C-" + std::to_string(i)).data(), true);
    entry->via = previous;
    entry->interface = previous ? nullptr : &ax0;
    previous = entry;
  }
  EXPECT_EQ(ax25_send_ui_routed(ax0, call("C-9"), own, ax25_pid::text, buf_from_data(bytes_of("x"))), 0);
  EXPECT_THAT(take(), ElementsAre("MIRT>C-9 UI v x"));
  EXPECT_EQ(ax25_send_ui_routed(ax0, call("C-8"), own, ax25_pid::text, buf_from_data(bytes_of("x"))), 0);
  EXPECT_THAT(take(), ElementsAre("MIRT>C-8,C,C-1,C-2,C-3,C-4,C-5,C-6,C-7 UI v x"));
}

}  // namespace
}  // namespace mirt

namespace mirt {
namespace {

using testing::ElementsAre;

class Ax25DatagramTest : public Ax25Test {
 protected:
  Ax25DatagramTest() {
    ax0.ax25->t2 = 0;
    ax0.broadcast = 0x0a0000ff;
  }
  static int send(iface& via, uint32_t gateway, const std::string& datagram) {
    return ax25_send_datagram(buf_from_data(bytes_of(datagram)), via, gateway, 0, 0, 0, 0);
  }
};

TEST_F(Ax25DatagramTest, ByTheModeOfTheGatewaysArpEntry) {
  const std::string datagram = ip_datagram("payload");
  EXPECT_EQ(send(ax0, 0x0a0000ff, datagram), 0);
  EXPECT_THAT(take(), ElementsAre("MIRT>QST UI v pid204 " + datagram));

  const Ax25Address g = call("G");
  add_arp_entry(0x0a000002, arp_hardware::ax25, g, false, 0);
  EXPECT_EQ(send(ax0, 0x0a000002, datagram), 0);
  EXPECT_THAT(take(), ElementsAre("MIRT>G UI v pid204 " + datagram));

  // Virtual circuit: a link of the node's own, whose data goes to IP and nowhere else.
  const Ax25Address v = call("V");
  add_arp_entry(0x0a000003, arp_hardware::ax25, v, false, 1);
  EXPECT_EQ(send(ax0, 0x0a000003, datagram), 0);
  EXPECT_THAT(take(), ElementsAre("MIRT>V SABM c+"));
  EXPECT_THAT(receive({"V>MIRT", ax25_control_byte(Ax25Type::ua, true), 'r'}),
              ElementsAre("MIRT>V I00 c pid204 " + datagram));
  AXCB* link = ax25_cb_lookup(v.data(), call("MIRT").data());
  ASSERT_TRUE(link);
  EXPECT_EQ(link->socket, 0);
  EXPECT_THAT(receive({"V>MIRT", 0x20, 'c', ax25_pid::text, "text"}), ElementsAre("MIRT>V RR1 r"));
  EXPECT_EQ(link->receive_count, 0u);
}

TEST_F(Ax25DatagramTest, DetachEndsTheLinksAndForgetsTheInterface) {
  receive({"A>MIRT", ax25_control_byte(Ax25Type::sabm, true)});
  ASSERT_TRUE(ax25_cb_list);
  ax25_default_iface = &ax0;
  run_iface_detach_hooks(ax0);
  EXPECT_EQ(ax25_cb_list, nullptr);
  EXPECT_EQ(ax25_default_iface, nullptr);
  EXPECT_EQ(ax25_route_lookup(call("A").data(), false)->interface, nullptr);
}

}  // namespace
}  // namespace mirt
