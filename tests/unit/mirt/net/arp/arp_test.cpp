/*
 * Tests ARP and Ethernet input on a router that has an extra Ethernet interface. ether() and arp()
 * build frames, take_in() queues one as received and lets the kernel work, and the interface's
 * output hook stores what is sent in frames(), from where take_in() returns it. The tests then
 * look at those frames, at the ARP table and at arp_counters. Table and counters are global, so
 * the fixture clears them around a test.
 */
#include "mirt/net/arp/arp.h"

#include "mirt/kernel/command/command.h"
#include "mirt/net/ethernet/ethernet.h"
#include "mirt/net/icmp/icmp_header.h"
#include "mirt/net/tcp/tcp_header.h"
#include "tests/unit/mirt/net/ip/ip_fixture.h"

namespace mirt {
namespace {

using Frame = std::vector<uint8_t>;

/// An Ethernet interface "e" (10.3.0.1/16) whose frames the test takes, beside the router's two.
class EthernetTest : public RouterTest {
 protected:
  const uint32_t own_e = ip_of("10.3.0.1");
  const uint32_t peer_e = ip_of("10.3.0.7");
  const Frame own_mac{0x02, 0, 0, 0, 0, 1};
  const Frame peer_mac{0x02, 0, 0, 0, 0, 7};
  // Has to stay below own_e and own_mac: members are initialised in the order of declaration, and
  // add_ethernet() reads both.
  iface& e = add_ethernet();

  // Static because the output hook captures nothing and has no other way to the list. It therefore
  // outlives a test, and the constructor empties it.
  static std::vector<Frame>& frames() {
    static std::vector<Frame> all;
    return all;
  }

  EthernetTest() {
    frames().clear();
    arp_counters = {};
    insert_route(ip_of("10.3.0.0"), 16, 0, &e, 1, 0, route_private::no);
  }
  // Removes the permanent entries too, as the table would carry them into the next test. `next` is
  // read first because the entry is gone after the call.
  ~EthernetTest() override {
    for (arp_entry* chain : arp_table) {
      while (chain) {
        arp_entry* next = chain->next;
        remove_arp_entry(*chain);
        chain = next;
      }
    }
  }

  iface& add_ethernet() {
    iface& made = add_iface("e", own_e, 1500);
    EXPECT_EQ(set_encapsulation(made, "Ethernet"), 0);
    made.link_class = LinkClass::ethernet;
    made.hardware_address = own_mac;
    // Takes the place of a driver: a sent frame is stored as plain bytes and reported as a
    // success.
    made.raw_output = [](iface&, Packet frame) {
      frames().push_back(buf_to_data(frame));
      return 0;
    };
    return made;
  }

  // The payload goes into the packet first and the 14-byte header is then encoded in front of it.
  // `to` and `from` must have at least 6 bytes, since that many are copied.
  static Frame ether(const Frame& to, const Frame& from, uint16_t type, const Frame& payload) {
    Packet packet = buf_from_data(payload);
    ether_header header{.type = type};
    std::copy_n(to.begin(), 6, header.destination.begin());
    std::copy_n(from.begin(), 6, header.source.begin());
    ether_header_encode(header, packet);
    return buf_to_data(packet);
  }

  // The defaults describe ARP for IP over Ethernet: hardware type 1 and 6-byte addresses. Opcode 1
  // asks and 2 answers. The last two arguments let a test write a type or length that does not
  // fit.
  static Frame arp(uint16_t opcode, const Frame& sender_mac, uint32_t sender_ip, const Frame& target_mac,
                   uint32_t target_ip, uint16_t hardware = 1, uint8_t length = 6) {
    return buf_to_data(encode_arp_packet({.hardware_type = hardware,
                                          .protocol_type = 0x0800,
                                          .hardware_length = length,
                                          .protocol_length = 4,
                                          .opcode = opcode,
                                          .sender_hardware = sender_mac,
                                          .sender_ip = sender_ip,
                                          .target_hardware = target_mac,
                                          .target_ip = target_ip}));
  }

  // Earlier frames are dropped first, so the result holds just what was sent in response to this
  // one.
  std::vector<Frame> take_in(const Frame& frame) {
    frames().clear();
    enqueue_received(&e, LinkClass::ethernet, buf_from_data(frame));
    settle();
    return std::exchange(frames(), {});
  }

  // The Ethernet header has to come off first, because the ARP decoder reads from the start of the
  // packet.
  static arp_packet arp_of(const Frame& frame) {
    Packet packet = buf_from_data(frame);
    EXPECT_TRUE(ether_header_decode(packet));
    return decode_arp_packet(std::move(packet)).value();
  }

  int run(std::vector<std::string> words) { return arp_command(words); }
};

TEST_F(EthernetTest, AnswersARequestForItsOwnAddressAndLearnsTheRequester) {
  // The request goes to the broadcast address, six bytes of 0xFF, and leaves the target hardware
  // as six zero bytes, since that is what it asks for. The answer must go to the requester alone.
  const auto out =
      take_in(ether(Frame(6, 0xFF), peer_mac, 0x0806, arp(1, peer_mac, peer_e, Frame(6), own_e)));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(Frame(out[0].begin(), out[0].begin() + 6), peer_mac);
  const arp_packet answer = arp_of(out[0]);
  EXPECT_EQ(answer.opcode, arp_opcode::reply);
  EXPECT_EQ(answer.sender_ip, own_e);
  EXPECT_EQ(answer.sender_hardware, own_mac);
  EXPECT_EQ(answer.target_ip, peer_e);
  EXPECT_EQ(answer.target_hardware, peer_mac);
  const arp_entry* learned = find_arp_entry(arp_hardware::ethernet, peer_e);
  ASSERT_TRUE(learned);
  EXPECT_EQ(learned->hardware_address, peer_mac);
  EXPECT_EQ(arp_counters.requests_in, 1);
}

TEST_F(EthernetTest, WhileMemoryIsScarceNewSendersAreAnsweredButNotLearnt) {
  const Frame other_mac{0x02, 0, 0, 0, 0, 8};
  const uint32_t other_e = ip_of("10.3.0.8");
  take_in(ether(Frame(6, 0xFF), peer_mac, 0x0806, arp(1, peer_mac, peer_e, Frame(6), own_e)));
  ASSERT_TRUE(find_arp_entry(arp_hardware::ethernet, peer_e));
  pass_ms(600'000);
  // Created after the first neighbour was learnt, and in force until the test ends. It has to
  // block new entries without stopping answers.
  const ScarceMemory scarce;
  const auto out =
      take_in(ether(Frame(6, 0xFF), other_mac, 0x0806, arp(1, other_mac, other_e, Frame(6), own_e)));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(arp_of(out[0]).target_ip, other_e);
  EXPECT_FALSE(find_arp_entry(arp_hardware::ethernet, other_e));
  // A neighbour that the node knows is still kept fresh.
  take_in(ether(Frame(6, 0xFF), peer_mac, 0x0806, arp(1, peer_mac, peer_e, Frame(6), own_e)));
  // The neighbour was learnt at 0 s and heard again at 600 s; it must still be there at 1200 s.
  pass_ms(600'000);
  EXPECT_TRUE(find_arp_entry(arp_hardware::ethernet, peer_e));
}

TEST_F(EthernetTest, CountsAndDropsMalformedAndBogusPackets) {
  struct Case {
    Frame packet;
    // The counter that the packet must raise, as a pointer to member, so that a single loop can
    // check different fields.
    uint16_t ArpCounters::*counter;
  };
  Frame cut = arp(1, peer_mac, peer_e, Frame(6), own_e);
  // A whole packet has 28 bytes: 8 fixed ones and twice 6 + 4 for the addresses. Cutting it to 20
  // leaves the target incomplete.
  cut.resize(20);
  const Case cases[] = {
      {arp(1, peer_mac, peer_e, Frame(7), own_e, 3, 7), &ArpCounters::bad_type},
      {arp(1, Frame(7), peer_e, Frame(7), own_e, 1, 7), &ArpCounters::bad_length},
      {cut, &ArpCounters::bad_length},
      {arp(1, peer_mac, 0, Frame(6), own_e), &ArpCounters::bogus_address},
      {arp(1, Frame(6, 0xFF), peer_e, Frame(6), own_e), &ArpCounters::bogus_address},
  };
  for (const Case& c : cases) {
    // Reset for each case, so the expected counter must stand at exactly 1. requests_in staying at
    // 0 and the failed lookup show that the packet was dropped before it counted as a request or
    // taught an address.
    arp_counters = {};
    EXPECT_TRUE(take_in(ether(Frame(6, 0xFF), peer_mac, 0x0806, c.packet)).empty());
    EXPECT_EQ(arp_counters.*c.counter, 1);
    EXPECT_EQ(arp_counters.requests_in, 0);
    EXPECT_FALSE(find_arp_entry(arp_hardware::ethernet, peer_e));
  }
}

TEST_F(EthernetTest, OneDatagramWaitsForTheAnswerAndASecondDrawsAQuench) {
  const Datagram datagram{
      {.id = 3, .ttl = 64, .protocol = unknown_protocol, .source = host_a, .dest = peer_e}, counting(20)};
  // Nothing goes back to the sender yet: the datagram is held while a request for peer_e goes out
  // on the Ethernet.
  EXPECT_TRUE(receive(a, datagram).empty());
  auto out = std::exchange(frames(), {});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(arp_of(out[0]).opcode, arp_opcode::request);
  EXPECT_EQ(arp_of(out[0]).target_ip, peer_e);
  EXPECT_EQ(arp_counters.requests_out, 1);

  // With one datagram already held, the second is not queued, and its sender gets an ICMP source
  // quench.
  const auto quenched = receive(a, datagram);
  ASSERT_EQ(quenched.size(), 1u);
  EXPECT_EQ(quenched[0].datagram.ip.protocol, ip_protocol::icmp);
  EXPECT_EQ(IcmpMessage::parse(quenched[0].datagram.data).header.type, icmp_type::source_quench);

  // The reply releases the held datagram. One frame, not two, shows that the second datagram was
  // not kept; bytes 12 and 13 are the Ethernet type, 0x0800 for IP.
  out = take_in(ether(own_mac, peer_mac, 0x0806, arp(2, peer_mac, peer_e, own_mac, own_e)));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(Frame(out[0].begin(), out[0].begin() + 6), peer_mac);
  EXPECT_EQ(out[0][12], 0x08);
  EXPECT_EQ(out[0][13], 0x00);
  EXPECT_EQ(arp_counters.replies, 1);
}

TEST_F(EthernetTest, APendingEntryGoesWithItsDatagramAfterASecond) {
  receive(a,
          Datagram{{.ttl = 64, .protocol = unknown_protocol, .source = host_a, .dest = peer_e}, counting(8)});
  ASSERT_TRUE(find_arp_entry(arp_hardware::ethernet, peer_e));
  // No reply comes, so after 1.2 s the unresolved entry must be gone.
  pass_ms(1200);
  EXPECT_FALSE(find_arp_entry(arp_hardware::ethernet, peer_e));
}

TEST_F(EthernetTest, AnswersEchoRequestsAndDropsFramesForOthers) {
  Datagram echo{{.id = 9, .ttl = 64, .protocol = ip_protocol::icmp, .source = peer_e, .dest = own_e}, {}};
  Packet message = buf_from_data(counting(30));
  encode_icmp_header({.type = icmp_type::echo_request, .id = 77, .sequence = 5}, message);
  echo.data = buf_to_data(message);
  // With the peer known beforehand, the echo reply can leave at once and is the first frame out;
  // otherwise an ARP request would come first.
  add_arp_entry(peer_e, arp_hardware::ethernet, peer_mac, false, 0);

  // Three frames that must draw no answer: one for another station, one for a multicast address,
  // and one of 13 bytes, a byte short of an Ethernet header.
  EXPECT_TRUE(take_in(ether(Frame{0x02, 0, 0, 0, 0, 9}, peer_mac, 0x0800, echo.bytes())).empty());
  EXPECT_TRUE(take_in(ether(Frame{0x01, 0, 0x5e, 0, 0, 1}, peer_mac, 0x0800, echo.bytes())).empty());
  EXPECT_TRUE(take_in(Frame(13, 0xFF)).empty());

  const auto out = take_in(ether(own_mac, peer_mac, 0x0800, echo.bytes()));
  ASSERT_EQ(out.size(), 1u);
  // The IP datagram starts after the 14 bytes of Ethernet header.
  const Datagram reply = Datagram::parse(Frame(out[0].begin() + 14, out[0].end()));
  EXPECT_EQ(reply.ip.source, own_e);
  EXPECT_EQ(reply.ip.dest, peer_e);
  const IcmpMessage icmp = IcmpMessage::parse(reply.data);
  EXPECT_EQ(icmp.header.type, icmp_type::echo_reply);
  EXPECT_EQ(icmp.header.id, 77);
  EXPECT_EQ(icmp.header.sequence, 5);
  EXPECT_EQ(icmp.rest, counting(30));
}

TEST_F(EthernetTest, BroadcastsReachIpAsSuchAndRarpGoesToArp) {
  // A call to the broadcast address is no call: TCP drops it unanswered, where it refuses one to us.
  const Datagram syn = [&] {
    Packet segment;
    tcp_header header{.source = 4000, .dest = 23, .seq = {1}, .window = 512};
    header.flags.syn = true;
    // The checksum covers this pseudo header; its length is that of the TCP header alone, as the
    // segment has no data.
    const pseudo_header pseudo{peer_e, own_e, ip_protocol::tcp, static_cast<uint16_t>(tcp_header_length)};
    encode_tcp_header(header, segment, &pseudo);
    return Datagram{{.id = 9, .ttl = 64, .protocol = ip_protocol::tcp, .source = peer_e, .dest = own_e},
                    buf_to_data(segment)};
  }();
  add_arp_entry(peer_e, arp_hardware::ethernet, peer_mac, false, 0);
  // The same datagram is sent twice and only the Ethernet destination differs, so the difference
  // in the answers comes from the link broadcast.
  EXPECT_TRUE(take_in(ether(Frame(6, 0xFF), peer_mac, 0x0800, syn.bytes())).empty());
  EXPECT_EQ(take_in(ether(own_mac, peer_mac, 0x0800, syn.bytes())).size(), 1u);

  // 0x8035 is the RARP type. The peer was entered by hand and no ARP frame came before, so a count
  // of 1 is this frame.
  take_in(ether(Frame(6, 0xFF), peer_mac, 0x8035, arp(3, peer_mac, 0, peer_mac, 0)));
  EXPECT_EQ(arp_counters.received, 1);
}

TEST(EtherAddress, TextBothWays) {
  EXPECT_EQ(ether_format_addr(std::vector<uint8_t>{0, 0, 0xC0, 0x12, 0x34, 0xAB}), "00:00:c0:12:34:ab");
  std::vector<uint8_t> address(6, 0xEE);
  ether_parse_addr(address, "2:0:c0:12:34:AB");
  EXPECT_EQ(address, (std::vector<uint8_t>{2, 0, 0xC0, 0x12, 0x34, 0xAB}));
  // The 0xEE filling shows which bytes the parser wrote: with three groups of text, the last three
  // bytes stay as they were.
  address.assign(6, 0xEE);
  ether_parse_addr(address, "1:2:3");
  EXPECT_EQ(address, (std::vector<uint8_t>{1, 2, 3, 0xEE, 0xEE, 0xEE}));
}

TEST_F(EthernetTest, CommandsMakePermanentEntriesAndKeepOldOnesOnABadAddress) {
  const uint32_t host = ip_of("10.3.0.20");
  EXPECT_EQ(run({"arp", "publish", "10.3.0.20", "ether", "2:0:0:0:0:14"}), 0);
  EXPECT_EQ(run({"arp", "add", "10.3.0.21", "ax25", "N0CALL-3"}), 0);
  // The call is too long, so the command fails, and the entry made just before has to survive.
  EXPECT_EQ(run({"arp", "add", "10.3.0.21", "ax25", "TOOLONGCALL"}), 1);
  const arp_entry* ax = find_arp_entry(arp_hardware::ax25, ip_of("10.3.0.21"));
  ASSERT_TRUE(ax);
  // The stored AX.25 address has the end bit set in its last byte.
  EXPECT_EQ(ax->hardware_address.back() & 1, 1);
  EXPECT_EQ(run({"arp", "add", "10.3.0.21", "zz", "x"}), -1);
  EXPECT_EQ(run({"arp", "add", "10.3.0.21", "netrom", "x"}), 1);
  take_output();

  // A published address is answered for with its own hardware address.
  const auto out = take_in(ether(Frame(6, 0xFF), peer_mac, 0x0806, arp(1, peer_mac, peer_e, Frame(6), host)));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(arp_of(out[0]).sender_hardware, (Frame{2, 0, 0, 0, 0, 0x14}));
  EXPECT_EQ(arp_of(out[0]).sender_ip, host);

  // What a command made stays, whatever the address says of itself.
  EXPECT_EQ(run({"arp", "add", "10.3.0.7", "ether", "2:0:0:0:0:99"}), 0);
  EXPECT_EQ(take_in(ether(own_mac, peer_mac, 0x0806, arp(2, peer_mac, peer_e, own_mac, own_e))).size(), 0u);
  EXPECT_EQ(find_arp_entry(arp_hardware::ethernet, peer_e)->hardware_address, (Frame{2, 0, 0, 0, 0, 0x99}));
  EXPECT_EQ(run({"arp", "drop", "10.3.0.7", "ether"}), 0);

  // A flush spares entries made by command, so the published one is still found.
  EXPECT_EQ(run({"arp", "flush"}), 0);
  EXPECT_TRUE(find_arp_entry(arp_hardware::ethernet, host));
  EXPECT_FALSE(find_arp_entry(arp_hardware::ethernet, peer_e));
  run({"arp"});
  // The two packets received are the request for the published address and the reply that claimed
  // another one; the latter is counted under replies.
  EXPECT_THAT(take_output(),
              testing::AllOf(
                  testing::HasSubstr("received 2 badtype 0 bogus addr 0 reqst in 1 replies 1 reqst out 0\n"
                                     "IP addr         Type           Time Q Addr\n"),
                  testing::HasSubstr("10.3.0.20       10 Mb Ethernet 0      02:00:00:00:00:14 (published)\n"),
                  testing::HasSubstr("10.3.0.21       AX.25 [data]   0      N0CALL-3\n")));
  EXPECT_EQ(run({"arp", "drop", "10.3.0.21", "ax25"}), 0);
  // The entry is already gone, so a second drop reports failure.
  EXPECT_EQ(run({"arp", "drop", "10.3.0.21", "ax25"}), -1);
}

}  // namespace
}  // namespace mirt
