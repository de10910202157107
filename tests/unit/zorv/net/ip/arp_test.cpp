/*
 * Hands ARP packets, spelled out byte by byte, to the handler and checks what the node sends,
 * which entries it keeps and what it counts. Packets are joined from small pieces with `+`: a
 * header, the sender's pair of addresses, then the target's. Datagrams for an unknown host come in
 * on interface `a` and must leave on `e`, which needs an ARP exchange first. `take_frames` lets
 * the node finish and empties the list of sent frames, so each check sees only what was sent since
 * the one before.
 */
#include "zorv/net/ip/arp.h"

#include "tests/unit/zorv/net/ip/ip_fixture.h"
#include "zorv/net/ax25/callsign.h"
#include "zorv/net/ip/arp_table.h"

namespace zorv {
namespace {

using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

Data operator+(Data front, const Data& back) {
  front.insert(front.end(), back.begin(), back.end());
  return front;
}

Data mac(uint8_t host) { return {2, 0, 0, 0, 0, host}; }
Data lan_ip(uint8_t host) { return {10, 3, 0, host}; }
Data station(uint8_t host) { return mac(host) + lan_ip(host); }
// A request leaves the hardware address it wants to know as zeros.
Data asking_for(uint8_t host) { return Data(6, 0) + lan_ip(host); }
// Hardware type 1, protocol 0x0800 and address lengths 6 and 4. The operations used are 1 and 2
// for a request and its reply, 3 and 4 for the reverse pair.
Data ether_arp(uint8_t operation) { return {0, 1, 8, 0, 6, 4, 0, operation}; }

using Frames = std::vector<Data>;

const Data everybody(6, 0xff);

/// Adds "e", an Ethernet on which host N is 10.3.0.N at 02:00:00:00:00:N. The node is host 1.
class ArpTest : public RouterTest {
 protected:
  iface& e = attach_test_iface("e", "Ethernet", ip_of("10.3.0.1"));

  ArpTest() {
    e.hwaddr = mac(1);
    run("route add 10.3.0.0/24 e");
  }

  // Goes straight to the handler, so `arp` has no Ethernet header.
  void hear(const Data& arp) { handle_arp_packet(e, ArpHardware::ethernet, buf_from_data(arp)); }

  static Data arp_frame(const Data& destination, const Data& arp, const Data& type = {8, 6}) {
    return destination + mac(1) + type + arp;
  }

  // Collects the frames of all interfaces, so those sent on `a` turn up here as well, without an
  // Ethernet header.
  static Frames take_frames() {
    settle();
    Frames frames;
    for (const auto& frame : std::exchange(sent, {})) frames.push_back(frame.bytes);
    return frames;
  }

  // `mark` fills the data, so a test can tell the datagrams apart. 20 bytes of header and 26 of
  // data make 46, the least an Ethernet frame carries, hence the slice from 14 to 60 below.
  void route_to_host_9(uint8_t mark) {
    enqueue_received(&a, LinkClass::slip, buf_from_data(to(ip_of("10.3.0.9"), Data(26, mark)).bytes()));
  }

  const arp_entry* entry(uint8_t host) const {
    return find_arp_entry(ArpHardware::ethernet, ip_of("10.3.0.0") + host, e);
  }
};

TEST_F(ArpTest, DatagramsWaitForTheAnswerInOrder) {
  for (uint8_t i = 0; i < 7; ++i) route_to_host_9(i);
  auto frames = take_frames();
  // Seven datagrams cause one broadcast request. Six wait in the entry, and the seventh is dropped
  // with an ICMP source quench, type 4, to its sender.
  ASSERT_EQ(frames.size(), 2);
  EXPECT_EQ(frames[0], arp_frame(everybody, ether_arp(1) + station(1) + asking_for(9)));
  EXPECT_EQ(Datagram::parse(frames[1]).data[0], 4) << "the seventh draws a quench";
  EXPECT_THAT(run("arp"), HasSubstr("10.3.0.9        10 Mb Ethernet    1 6 [unknown]         e      \n"));

  hear(ether_arp(2) + station(9) + station(1));
  frames = take_frames();
  ASSERT_EQ(frames.size(), 6);
  for (uint8_t i = 0; i < 6; ++i) {
    EXPECT_EQ(slice(frames[i], 0, 6), mac(9));
    const auto datagram = Datagram::parse(slice(frames[i], 14, 60));
    EXPECT_EQ(datagram.data[0], i);
    EXPECT_EQ(datagram.ip.ttl, 62);
  }
  EXPECT_THAT(run("arp"), StartsWith("received 1 badtype 0 bogus addr 0 reqst in 0 replies 1 reqst out 1\n"));
}

TEST_F(ArpTest, EntriesExpireUnlessAPollIsAnswered) {
  const uint32_t free_before = heap_available();
  route_to_host_9(0);
  pass_ms(1200);
  EXPECT_EQ(take_frames().size(), 1);
  // With no answer in about a second the entry goes, and the datagram waiting in it is freed too.
  EXPECT_EQ(heap_available(), free_before);

  const Data answer = ether_arp(2) + station(9) + station(1);
  hear(answer);
  // An answer is good for 900 seconds: the entry is there at 899 and gone at 900.5.
  pass_ms(899'000);
  EXPECT_TRUE(entry(9));
  pass_ms(1500);
  EXPECT_FALSE(entry(9));

  run("arp poll e on");
  // With polling on, an entry that runs out sends a request to the known address instead of a
  // broadcast. An answer starts another 900 seconds, which the second round relies on.
  for (int round = 0; round < 2; ++round) {
    hear(answer);
    pass_ms(900'500);
    EXPECT_EQ(take_frames(), Frames{arp_frame(mac(9), ether_arp(1) + station(1) + asking_for(9))});
  }
  route_to_host_9(0);
  EXPECT_EQ(slice(take_frames().at(0), 0, 14), mac(9) + mac(1) + (Data{8, 0})) << "good while it is polled";
  // The last poll stays unanswered, so the entry lasts only about a second more.
  pass_ms(1000);
  EXPECT_FALSE(entry(9));
}

TEST_F(ArpTest, AnswersAndLearns) {
  hear(ether_arp(1) + station(9) + asking_for(1));
  EXPECT_EQ(take_frames(), Frames{arp_frame(mac(9), ether_arp(2) + station(1) + station(9))});
  EXPECT_TRUE(entry(9));

  // A request meant for another host teaches the node nothing until eavesdropping is on, and even
  // then a reverse request does not.
  hear(ether_arp(1) + station(8) + asking_for(9));
  EXPECT_FALSE(entry(8));
  run("arp eaves e on");
  hear(ether_arp(3) + station(8) + station(9));
  EXPECT_FALSE(entry(8));
  hear(ether_arp(1) + station(8) + asking_for(9));
  EXPECT_TRUE(entry(8));
  EXPECT_THAT(take_frames(), IsEmpty());

  run("arp add 10.3.0.8 ether 2:0:0:0:0:8 e");
  // The reply changes the learnt entry for host 9, but not the one for host 8 that was set by
  // command.
  for (const uint8_t host : {8, 9}) hear(ether_arp(2) + mac(77) + lan_ip(host) + station(1));
  EXPECT_EQ(entry(8)->link_address, LinkAddress(6, mac(8)));
  EXPECT_EQ(entry(9)->link_address, LinkAddress(6, mac(77)));
}

TEST_F(ArpTest, WhileMemoryIsTightNewSendersAreAnsweredButNotLearnt) {
  hear(ether_arp(2) + station(8) + station(1));
  run("arp eaves e on");
  // Puts free memory just below twice the threshold: with 10000 bytes free the threshold becomes
  // 5100.
  heap_settings.threshold = static_cast<int32_t>(heap_available() / 2 + 100);
  hear(ether_arp(1) + station(9) + asking_for(1));
  hear(ether_arp(1) + station(7) + asking_for(9));
  EXPECT_EQ(take_frames(), Frames{arp_frame(mac(9), ether_arp(2) + station(1) + station(9))});
  EXPECT_FALSE(entry(9));
  EXPECT_FALSE(entry(7));

  pass_ms(800'000);
  // An entry that exists is still updated, as this needs no new memory. 1600 seconds after it was
  // first learnt, only 800 have passed since this reply.
  hear(ether_arp(2) + mac(77) + lan_ip(8) + station(1));
  EXPECT_EQ(entry(8)->link_address, LinkAddress(6, mac(77)));
  pass_ms(800'000);
  EXPECT_TRUE(entry(8)) << "its quarter of an hour began again";
}

TEST_F(ArpTest, AnswersForPublishedEntries) {
  hear(ether_arp(2) + station(7) + station(1));
  // Replaces the learnt entry. The node then answers for host 7 with that host's hardware address,
  // though the frames still come from its own.
  run("arp publish 10.3.0.7 ether 2:0:0:0:0:7 e");
  hear(ether_arp(1) + station(9) + asking_for(7));
  // Asks which IP address belongs to `mac(7)`. Host 255 in the request plays no part; the answer
  // names host 7 and goes out with type 0x8035.
  hear(ether_arp(3) + station(9) + mac(7) + lan_ip(255));
  EXPECT_EQ(take_frames(), (Frames{arp_frame(mac(9), ether_arp(2) + station(7) + station(9)),
                                   arp_frame(mac(9), ether_arp(4) + station(1) + station(7), {0x80, 0x35})}));
}

TEST_F(ArpTest, MalformedPacketsAreCounted) {
  const Data request = ether_arp(1) + station(9) + asking_for(1);
  const auto with_byte = [&](size_t at, uint8_t value) {
    // The 40 extra bytes leave room for the longer addresses: a length of 17 needs 8 + 2 * (17 +
    // 4) = 50 bytes and there are 68. So the length itself is refused, not a lack of data.
    Data changed = request + Data(40, 1);
    changed[at] = value;
    return changed;
  };
  ArpCounters& counted = arp_counters;
  for (const auto& [packet, counter] :
       {std::pair{with_byte(1, 3), &counted.bad_type},
        {with_byte(1, 9), &counted.bad_type},
        {with_byte(3, 1), &counted.bad_type},
        {with_byte(4, 16), &counted.bad_length},
        {with_byte(4, 17), &counted.bad_length},
        {with_byte(5, 6), &counted.bad_length},
        {slice(request, 0, 27), &counted.bad_length},
        {ether_arp(1) + everybody + lan_ip(9) + asking_for(1), &counted.bogus_address},
        {ether_arp(1) + mac(9) + Data(4, 0) + asking_for(1), &counted.bogus_address},
        {ether_arp(1) + station(9) + Data(10, 0), &counted.bogus_address}}) {
    const int before = *counter;
    hear(packet);
    EXPECT_EQ(*counter, before + 1) << testing::PrintToString(packet);
  }
  // A refused packet is neither answered nor learnt from.
  EXPECT_THAT(take_frames(), IsEmpty());
  EXPECT_THAT(arp_entry_list(), IsEmpty());
}

TEST_F(ArpTest, AnAx25ReplyMarksTheEndOfTheAskersAddress) {
  const auto call = [](const char* name, uint8_t last_bit) {
    Callsign address = make_callsign(name);
    // The lowest bit of the last byte marks the end of an AX.25 address field.
    address.back() |= last_bit;
    return Data(address.begin(), address.end());
  };
  iface& radio = attach_test_iface("ax0", "AX25", ip_of("10.3.0.2"));
  radio.hwaddr = call("N0AAA", 0);
  const Data start{0, 3, 0, 0xcc, 7, 4, 0};
  handle_arp_packet(radio, ArpHardware::ax25,
                    buf_from_data(start + Data{1} + call("N0BBB", 0) + lan_ip(9) + Data(7, 0) + lan_ip(2)));
  const Data frame = take_frames().at(0);
  // The 14 bytes skipped are the two callsigns of 7 bytes each; 3 and 0xcd are the control and
  // protocol bytes. The asker sent its callsign with the end bit clear and gets it back with the
  // bit set, while the node's own stays clear.
  EXPECT_EQ(slice(frame, 14, frame.size()),
            (Data{3, 0xcd}) + start + Data{2} + call("N0AAA", 0) + lan_ip(2) + call("N0BBB", 1) + lan_ip(9));
}

TEST_F(ArpTest, Commands) {
  hear(ether_arp(2) + station(9) + station(1));
  run("arp publish 9.1.1.1 AX25 n0bbb-2 e");
  const std::string add_usage =
      "Usage: arp add <hostid> ether|ax25|netrom|arcnet|mac <hardware addr> <iface>\n";
  // Status -1 comes with a usage text and 1 with any other message. The last case says nothing and
  // gives -1, because the entry is of type AX.25 and not Ethernet.
  for (const auto& [command, text, status] : std::vector<std::tuple<std::string, std::string, int>>{
           {"arp add 9.1.1.1 ax25 n0bbb-99 e", add_usage, -1},
           {"arp add 9.1.1.1 ax25 n0bbb", add_usage, -1},
           {"arp add 9.1.1.1 a n0bbb e", add_usage, -1},
           {"arp add 9.1.1.1 netrom n0bbb", "No such interface netrom\n", 1},
           {"arp add 9.1.1.1 arcnet 1 e", "Attach device first\n", 1},
           {"arp add nowhere ether 1 e", "Unknown host nowhere\n", 1},
           {"arp drop 9.1.1.1 ax25", "Usage: arp drop <hostid> ether|ax25|netrom|arcnet|mac <iface>\n", -1},
           {"arp drop 9.1.1.1 ether e", "", -1}}) {
    EXPECT_EQ(run(command), text);
    EXPECT_EQ(result, status) << command;
  }
  EXPECT_THAT(run("arp"),
              testing::EndsWith("IP addr         Type           Time Q Address           Interface\n"
                                "9.1.1.1         AX.25             0   N0BBB-2           e      (published)\n"
                                "10.3.0.9        10 Mb Ethernet  900   02:00:00:00:00:09 e      \n"));
  // Flushing removes what was learnt and keeps what was entered by command, which has to be
  // dropped with its own type.
  run("arp flush");
  EXPECT_EQ(arp_entry_list().size(), 1);
  run("arp drop 9.1.1.1 ax25 e");
  EXPECT_THAT(arp_entry_list(), IsEmpty());
}

}  // namespace
}  // namespace zorv
