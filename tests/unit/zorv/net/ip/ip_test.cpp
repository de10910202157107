/*
 * Checks the IP layer from checksum and address text through forwarding, fragments, options,
 * routes and access lists to the detaching of an interface. Most tests set the router up with
 * console commands, feed datagrams on "a" and compare the short outcome text, in which "a:3/1" is
 * a host unreachable sent back. Counters, routes and lists carry over from step to step within a
 * test, so the order of the steps and of the table rows matters. Two tests with random input also
 * compare free heap before and after, to show that nothing is kept.
 */
#include <random>

#include "tests/unit/zorv/net/ip/ip_fixture.h"
#include "zorv/net/ip/listings.h"
#include "zorv/net/ip/reassembly.h"
#include "zorv/net/ip/route.h"

namespace zorv {
namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

class IpTest : public RouterTest {
 protected:
  // Takes byte offsets. "from" must be a multiple of 8, the unit in which the header counts.
  // More-fragments is set unless the piece reaches the end of the whole.
  Datagram fragment(const Data& whole, size_t from, size_t end) const {
    Datagram piece = to(own_a, slice(whole, from, end), ip_protocol::icmp);
    piece.ip.offset = static_cast<uint16_t>(from);
    piece.ip.mf = end < whole.size();
    return piece;
  }

  // The 8 bytes read as source port 1024, the given destination port, a UDP length of 8 and no UDP
  // checksum. For TCP just the ports matter here.
  Datagram to_port(uint32_t dest, uint8_t protocol, uint8_t port) const {
    return to(dest, {4, 0, 0, port, 0, 8, 0, 0}, protocol);
  }

  // With its 8-byte header the message is 400 bytes long, or 50 fragment units.
  const Data echo = icmp_message({.type = IcmpType::echo_request}, counting(392));
};

TEST_F(IpTest, ChecksumDoesNotDependOnWhereBuffersEnd) {
  const Data sample{0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7, 0x55};  // RFC 1071, and one byte more
  const pseudo_header pseudo{0xffff0001, 0x00020003, 6, 9};
  // Each pair of cuts gives three buffers. Where a cut falls at an odd offset, a 16-bit word is
  // split between two buffers and must still be added as one.
  for (size_t first = 1; first < 8; ++first) {
    for (size_t second = first + 1; second < 9; ++second) {
      Packet packet = buf_from_data(slice(sample, 0, first));
      buf_append(packet, buf_from_data(slice(sample, first, second)));
      buf_append(packet, buf_from_data(slice(sample, second, 9)));
      // The limit of 8 leaves out the 0x55. The words add up to 0xddf2, whose complement is
      // 0x220d.
      EXPECT_EQ(compute_internet_checksum(nullptr, packet, 8), 0x220d);
      // The pseudo header adds up to 0x0015 after the carry. With 0xddf2 and the odd byte taken as
      // 0x5500 the sum is 0x3308, and its complement is 0xccf7.
      EXPECT_EQ(compute_internet_checksum(&pseudo, packet), 0xccf7);
    }
  }
}

TEST_F(IpTest, AddressText) {
  // Missing parts are zero on the right, a fifth part is ignored, 260 keeps its low 8 bits (4),
  // and the minus sign is skipped.
  for (const auto& [text, address] : {std::pair{"44.130", 0x2c820000u},
                                      {"[44.0.0.1]", 0x2c000001},
                                      {"1.2.3.4.5", 0x01020304},
                                      {"1.2.3.260", 0x01020304},
                                      {"1.-2", 0x01020000},
                                      {"x", 0}}) {
    EXPECT_EQ(parse_dotted_address(text), address) << text;
  }
  EXPECT_EQ(format_socket(0x2c000001, 25), "44.0.0.1:smtp");
  EXPECT_EQ(format_socket(0x2c000001, 4000), "44.0.0.1:4000");

  write_file("domain.txt", "9.0.1.10.in-addr.arpa. IN PTR abcdefghijklmnopqrstuvwxyz0123.org.\n");
  run("domain translate on");
  // The name is cut to 24 characters. An address with no PTR record stays in dotted form.
  EXPECT_EQ(format_address(host_a), "abcdefghijklmnopqrstuvwx");
  EXPECT_EQ(format_address(host_b), "10.2.0.9");
}

TEST_F(IpTest, ForwardsWithoutPaddingAndKeepsEveryChecksumRight) {
  Datagram datagram = to(host_b);
  // The ids take the checksum through all its values, and so through each carry of the adjustment.
  for (int id = 0; id <= 0xffff; id += id < 0x6000 || id > 0x6800 ? 97 : 1) {
    // At id 0x6663 the other header words bring the sum to 0xffff, so the checksum is 0. Just
    // above that it starts again from 0xfffe, and the 0x100 added for the lower TTL overflows.
    // That is why the ids from 0x6000 to 0x6800 are taken one by one.
    datagram.ip.id = static_cast<uint16_t>(id);
    Data padded = datagram.bytes();
    // The datagram is 36 bytes long. The 24 bytes of padding must be gone on the way out, or the
    // length check in Datagram::parse fails.
    padded.resize(60);
    const auto out = feed(padded);
    ASSERT_EQ(out.size(), 1);
    ASSERT_EQ(out[0].via, "b");
    ASSERT_EQ(out[0].ip.ttl, 63);
    ASSERT_EQ(out[0].data, datagram.data);
  }
}

TEST_F(IpTest, BadHeadersAreCountedAndDroppedInSilence) {
  // Encodes the header again, so its checksum is right and the changed field itself must be what
  // is refused. with_byte below leaves the old checksum in place.
  const auto changed = [&](auto change) {
    Datagram datagram = to(host_b);
    change(datagram.ip);
    return datagram.bytes();
  };
  const Data good = to(host_b).bytes();
  const auto with_byte = [&](size_t at, uint8_t value) {
    Data bytes = good;
    bytes[at] = value;
    return bytes;
  };
  uint32_t count = 0;
  // In order: less than a header, one byte short of the stated length, a header length of 16, a
  // header length of 60 in 36 bytes, and a TTL that no longer fits the checksum. Then come version
  // 6, a total length below 20, and an offset at which 65504 + 16 + 20 passes 65535.
  for (const Data& bytes :
       {slice(good, 0, 19), slice(good, 0, 35), with_byte(0, 0x44), with_byte(0, 0x4f), with_byte(8, 1),
        changed([](ip_header& ip) { ip.version = 6; }), changed([](ip_header& ip) { ip.length = 19; }),
        changed([](ip_header& ip) { ip.offset = 65504; })}) {
    EXPECT_THAT(feed(bytes), IsEmpty()) << count;
    EXPECT_EQ(ip_mib[IpMib::in_hdr_errors], ++count);
  }
}

TEST_F(IpTest, UndeliverableDatagramsDrawErrors) {
  EXPECT_EQ(outcome(to(ip_of("10.3.0.1"))), "a:3/1");
  EXPECT_EQ(outcome(to(own_b)), "a:3/2");
  handle_ip_datagram(&a, buf_from_data(to(host_b).bytes()), true);
  EXPECT_THAT(take_sent(), IsEmpty()) << "a link broadcast is neither forwarded nor refused";
  // The datagram for own_b is one. The link broadcast is the other: the node takes it as its own
  // although it is addressed to host_b.
  EXPECT_EQ(ip_mib[IpMib::in_unknown_protos], 2);

  Datagram dying = to(host_b);
  for (const uint8_t ttl : {1, 0}) {
    dying.ip.ttl = ttl;
    EXPECT_EQ(outcome(dying), "a:11/0");
  }
  run("icmp timeexceed off");
  EXPECT_EQ(outcome(dying), "");
}

TEST_F(IpTest, FragmentsForANarrowLink) {
  // The second case is itself a middle fragment, so its last piece must keep more-fragments set
  // and its offsets must start from 1000.
  for (const auto& [offset, more] : {std::pair{0, false}, {1000, true}}) {
    Datagram big = to(host_b, counting(1480));
    big.ip.offset = static_cast<uint16_t>(offset);
    big.ip.mf = more;
    const auto out = feed(big);
    ASSERT_EQ(out.size(), 3);
    for (size_t i = 0; i < 3; ++i) {
      // An MTU of 576 less 20 of header leaves 556, rounded down to 552 as a multiple of 8. So
      // 1480 bytes go as 552, 552 and 376.
      EXPECT_EQ(out[i].ip.offset, offset + 552 * i);
      EXPECT_EQ(out[i].ip.mf, more || i < 2);
      EXPECT_EQ(out[i].data, slice(big.data, 552 * i, std::min<size_t>(552 * (i + 1), 1480)));
    }
  }
  EXPECT_EQ(ip_mib[IpMib::frag_creates], 6);

  // 557 bytes and the header make 577, one more than the link takes.
  Datagram whole = to(host_b, counting(557));
  whole.ip.df = true;
  const auto refusal = feed(whole);
  ASSERT_EQ(refusal.size(), 1);
  // The last two bytes give the MTU of the next link: 2 * 256 + 64 = 576.
  EXPECT_THAT(slice(refusal[0].data, 0, 8), testing::ElementsAre(3, 4, testing::_, testing::_, 0, 0, 2, 64));

  // 27 less 20 leaves 7 bytes, below the smallest fragment of 8.
  b.mtu = 27;
  EXPECT_EQ(outcome(to(host_b)), "") << "no fragment could carry any data";
  EXPECT_EQ(ip_mib[IpMib::frag_fails], 2);
}

TEST_F(IpTest, ReassemblesWhateverTheOrderAndOverlap) {
  const uint32_t free_before = heap_available();
  std::mt19937 random(1);
  for (int round = 0; round < 200; ++round) {
    std::vector<bool> have(echo.size() / 8);
    std::vector<Datagram> out;
    while (std::count(have.begin(), have.end(), false) > 0) {
      // Looks at the result of the previous feed while blocks are still missing. All rounds share
      // id 7, so this also fails if a finished datagram is not forgotten before the next round.
      ASSERT_THAT(out, IsEmpty()) << "complete too early";
      // Gives 0 to 49, with 0 drawn six times as often as any other, so that the first block does
      // not keep a round waiting too long.
      const size_t from = std::max<size_t>(random() % (have.size() + 5), 5) - 5;
      const size_t end = std::min(from + 1 + random() % 12, have.size());
      std::fill_n(have.begin() + static_cast<int>(from), end - from, true);
      out = feed(fragment(echo, from * 8, end * 8));
    }
    ASSERT_EQ(out.size(), 1);
    ASSERT_EQ(slice(out[0].data, 8, 400), counting(392));
  }
  EXPECT_EQ(ip_mib[IpMib::reasm_oks], 200);
  EXPECT_EQ(heap_available(), free_before);
}

TEST_F(IpTest, IncompleteDatagramsAreListedAndExpire) {
  run("ip rtimer 10");
  feed(fragment(echo, 0, 16));
  pass_ms(8000);
  feed(fragment(echo, 80, 400));
  // The second fragment came 8 seconds after the first, yet the time is 10 again: each arrival
  // restarts the timer. The total of 400 is known because the last piece is there.
  const std::string status = run("ip status");
  EXPECT_THAT(status,
              StartsWith("( 1)ipForwarding                 1     ( 2)ipDefaultTTL               255\n"));
  EXPECT_THAT(status, HasSubstr("(19)ipFragCreates                0     \nReassembly fragments:\n"
                                "src 10.1.0.9 dest 10.1.0.1 id 7 pctl 1 time 10"));
  EXPECT_THAT(status, EndsWith(" len 400\n offset 0 last 16\n offset 80 last 400\n"));
  pass_ms(9000);
  EXPECT_EQ(reassemblies().size(), 1);
  pass_ms(1500);
  EXPECT_THAT(reassemblies(), IsEmpty());
  EXPECT_EQ(ip_mib[IpMib::reasm_fails], 1);

  feed(fragment(echo, 0, 200));
  // A mild request for memory keeps unfinished datagrams, so the second half still completes the
  // echo. With true they are dropped, and the same half finds nothing to join.
  ip_release_memory(false);
  EXPECT_EQ(outcome(fragment(echo, 200, 400)), "a:0/0");
  feed(fragment(echo, 0, 200));
  ip_release_memory(true);
  EXPECT_EQ(outcome(fragment(echo, 200, 400)), "");
}

TEST_F(IpTest, FaultyOptionsDrawAParameterProblem) {
  // Each list starts with a one-byte no-operation, which puts the fault at 20 + 1 = 21. The faults
  // are a length below 2, a length past the end, no room for a pointer (twice), pointers below 4
  // (twice), and a pointer of 5 that leaves no room for a whole address.
  for (const Data& options : std::vector<Data>{{1, 68, 1, 0},
                                               {1, 68, 4, 0},
                                               {1, 7, 2, 0},
                                               {1, 131, 2, 0},
                                               {1, 7, 7, 3, 0, 0, 0, 0},
                                               {1, 131, 7, 0, 0, 0, 0, 0},
                                               {1, 7, 7, 5, 0, 0, 0, 0}}) {
    const auto out = feed(to(host_b).with_options(options));
    ASSERT_EQ(out.size(), 1) << testing::PrintToString(options);
    EXPECT_EQ(out[0].data[0], 12);
    EXPECT_EQ(out[0].data[4], 21);
    EXPECT_EQ(out[0].data.size(), 8 + 20 + options.size() + 8);
  }
  // The last byte is an option type with no length after it.
  EXPECT_EQ(outcome(to(host_b).with_options({1, 1, 1, 68})), "a:12/0");
  // The pointer 8 is past the option's length of 7. The datagram still goes out on "b", and an
  // error goes back as well.
  EXPECT_EQ(outcome(to(host_b).with_options({7, 7, 8, 1, 2, 3, 4, 0})), "b a:12/0") << "a full route";
  // The 0 ends the list, so the 255 behind it is not looked at.
  EXPECT_EQ(outcome(to(host_b).with_options({68, 2, 0, 255})), "b");
}

TEST_F(IpTest, RecordsAndFollowsRoutes) {
  auto out = feed(to(host_b).with_options({7, 7, 4, 0, 0, 0, 0, 0}));
  ASSERT_EQ(out.size(), 1);
  // The address recorded is that of the interface it leaves by, and the pointer moves on from 4 to
  // 8.
  EXPECT_EQ(out[0].options(), (Data{7, 7, 8, 10, 2, 0, 1, 0}));

  // The next address in a loose route becomes the destination, and own_b takes its place in the
  // list.
  out = feed(to(own_a).with_options({131, 7, 4, 10, 2, 0, 9, 0}));
  ASSERT_EQ(out.size(), 1);
  EXPECT_EQ(out[0].ip.dest, host_b);
  EXPECT_EQ(out[0].options(), (Data{131, 7, 8, 10, 2, 0, 1, 0}));
  EXPECT_EQ(outcome(to(own_a).with_options({131, 7, 8, 10, 2, 0, 9, 0})), "a:3/2") << "used up, so delivered";

  run("route add 10.3.0.0/16 b 10.2.0.9");
  EXPECT_EQ(outcome(to(own_a).with_options({137, 7, 4, 10, 2, 0, 9, 0})), "b");
  EXPECT_EQ(outcome(to(own_a).with_options({137, 7, 4, 10, 3, 0, 9, 0})), "a:3/5");
}

TEST_F(IpTest, ShortOfMemoryOnlyTheQuenchLeaves) {
  // No amount of free heap reaches this threshold, so the node counts as short of memory from here
  // on.
  heap_settings.threshold = INT32_MAX;
  EXPECT_EQ(outcome(to(host_b)), "a:4/0");
  EXPECT_EQ(outcome(to(host_b, icmp_message({IcmpType::source_quench}, {}), ip_protocol::icmp)), "");
  handle_ip_datagram(&a, buf_from_data(to(host_b).bytes()), true);
  // The two forwarded datagrams were dropped. The link broadcast is the one delivered, and a
  // quench sent for it would show in the outcome below.
  EXPECT_EQ(ip_mib[IpMib::in_delivers], 1);
  icmp_settings.quench = false;
  EXPECT_EQ(outcome(to(host_b)), "");
}

TEST_F(IpTest, MutatedDatagramsLeaveNothingBehind) {
  const uint32_t free_before = heap_available();
  std::mt19937 random(2);
  const auto any = [&](unsigned limit) { return static_cast<uint8_t>(random() % limit); };
  for (int round = 0; round < 5000; ++round) {
    Data options(any(11) * 4u);
    for (uint8_t& byte : options) byte = any(12);
    Data data(any(250) * 4u);
    // Half the bytes are 0x45, the start of a plain IPv4 header, so that ICMP errors often seem to
    // quote a datagram and get past the first checks.
    for (uint8_t& byte : data) byte = any(2) ? 0x45 : any(13);
    Datagram datagram = to(any(2) ? own_a : host_b, icmp_message({IcmpType{any(18)}}, data), any(3));
    if (any(2)) datagram.with_options(options);
    datagram.ip.offset = static_cast<uint16_t>(any(2) * any(200) * 8);
    datagram.ip.mf = any(3) == 0;
    feed(datagram);
  }
  // Fragments left waiting must have timed out by now, or their buffers would count as lost.
  pass_ms(31'000);
  EXPECT_EQ(heap_available(), free_before);
}

TEST_F(IpTest, TheLongestPrefixWins) {
  const uint32_t far = ip_of("44.130.1.1");
  for (const auto& [command, expected] : {std::pair{"route add default a 10.1.0.9", "a"},
                                          {"route add 44.0.0.0/8 b", "b"},
                                          {"route add 44.130.9.9/16 a", "a"},
                                          {"route add 44.130.0.0/16 loopback", "a:3/1"},
                                          {"route drop 44.130.3.4/16", "b"},
                                          {"ifconfig b forward a", "a"},
                                          {"route drop 44.0.0.0/8", "a"},
                                          {"route drop default", "a:3/1"}}) {
    EXPECT_EQ(run(command), "");
    EXPECT_EQ(result, 0) << command;
    EXPECT_EQ(outcome(to(far)), expected) << command;
  }
  EXPECT_EQ(local_address_towards(host_b), own_a) << "b forwards to a";
  EXPECT_EQ(mtu_towards(host_b), 1500);
  EXPECT_EQ(mtu_towards(far), 0);
}

TEST_F(IpTest, AReplacedRouteKeepsItsUseCount) {
  const uint32_t far = ip_of("44.130.1.1");
  for (const char* add : {"route add default a 10.1.0.9", "route add 44.0.0.0/8 a"}) {
    run(add);
    feed(to(far));
    // Adding the same route again must keep the count at the 1 that the feed produced.
    run(add);
    EXPECT_EQ(find_route(far)->uses, 1u) << add;
  }
  run("route drop 44.0.0.0/8");
  run("route drop default");
  run("route add default b 10.2.0.9");
  EXPECT_EQ(find_route(far)->uses, 1u) << "the default route is kept across a drop";
}

TEST_F(IpTest, RoutesWithALifetimeExpireOrAreFlushed) {
  const uint32_t far = ip_of("44.1.1.1");
  insert_route(far, 32, 0, &b, 1, 60, false);
  pass_ms(58'500);
  // 58.5 of the 60 seconds are gone, and the timer column shows 1.
  EXPECT_THAT(run("route lookup 44.1.1.1"), EndsWith("1        1      0\n"));
  pass_ms(2000);
  EXPECT_EQ(run("route lookup 44.1.1.1"), "Host 44.1.1.1 (44.1.1.1) unreachable\n");

  insert_route(0, 0, 0, &b, 1, 60, false);
  insert_route(far, 8, 0, &b, 1, 60, false);
  run("route flush");
  // The two routes added by the fixture have no lifetime and stay.
  EXPECT_EQ(route_list().size(), 2);
}

TEST_F(IpTest, RouteCommands) {
  feed(to(host_b));
  for (const char* command : {"route add default a 10.1.0.9", "route add 44.1.0.0/8 a direct",
                              "route addprivate 9.1.2.3/40 b direct 3", "route add 10.2.0.0/16 b 10.2.0.7"}) {
    EXPECT_EQ(run(command), "");
  }
  const std::string heading = "Destination      Len Interface Gateway          Metric P Timer  Use\n";
  const std::string hidden = "9.1.2.3          32  b                          3      P man    0\n";
  EXPECT_EQ(run("route"), heading + hidden +
                              "10.1.0.0         16  a                          1        man    0\n"
                              "10.2.0.0         16  b         10.2.0.7         1        man    1\n"
                              "44.0.0.0         8   a                          9        man    0\n"
                              "default          0   a         10.1.0.9         1        man    0\n");
  print_public_routes();
  // The private route is listed first above, so a listing that goes straight on to "10." has left
  // it out.
  EXPECT_THAT(take_output(), testing::AllOf(StartsWith(heading + "10."), HasSubstr("default")));

  // The texts and the results are separate signals: a route that cannot be added prints a message
  // but returns 0, while dropping an unknown route is silent and returns -1.
  for (const auto& [command, text, status] :
       {std::tuple{"route add 10.1.0.1 b 10.2.0.7", "Can't add route to 10.1.0.1/32 via b 10.2.0.7\n", 0},
        {"route add 1.2.3.4 c", "No such interface c\n", 1},
        {"route add nowhere/8 a", "Unknown host nowhere\n", 1},
        {"route add 1.2.3.4 a nowhere", "Unknown host nowhere\n", 1},
        {"route drop 1.2.3.4", "", -1}}) {
    EXPECT_EQ(run(command), text);
    EXPECT_EQ(result, status) << command;
  }
}

TEST_F(IpTest, AccessListsFilterWhatLeavesByTheirInterface) {
  // The deny must come before the broader udp permit at the end, since the first entry that
  // matches decides.
  run("ip access deny udp all all b 53");
  run("ip access permit tcp 10.1.0.0/16 10.2.0.0/99 b 23 25");
  run("ip access permit tcp all 10.2.0.5/24 b 80");
  run("ip access permit tcp all 10.2.0.0/24 b 23 25");
  run("ip access permit udp 10.1.0.9 all b all 7");
  EXPECT_EQ(run("ip access"),
            "Source Address  Len Dest Address    Len Interface    Proto Low   High  State\n"
            "all              0  all              0  b            udp      53    53 deny  \n"
            "10.1.0.0        16  10.2.0.0        32  b            tcp      23    25 permit\n"
            "all              0  10.2.0.5        24  b            tcp      80    80 permit\n"
            "all              0  10.2.0.0        24  b            tcp      23    25 permit\n"
            "10.1.0.9        32  all              0  b            udp       0     0 permit\n");

  using namespace ip_protocol;
  for (const auto& [protocol, port, offset, expected] : {std::tuple{tcp, 25, 0, "b"},
                                                         {tcp, 26, 0, "a:3/1"},
                                                         {tcp, 80, 0, "a:3/1"},
                                                         {tcp, 26, 8, "b"},
                                                         {udp, 53, 0, "a:3/1"},
                                                         {udp, 54, 0, "b"},
                                                         {udp, 53, 8, "b"},
                                                         {unknown_protocol, 25, 0, "a:3/1"}}) {
    Datagram datagram = to_port(host_b, protocol, static_cast<uint8_t>(port));
    datagram.ip.offset = static_cast<uint16_t>(offset);
    EXPECT_EQ(outcome(datagram), expected) << int{protocol} << " " << port << " " << offset;
  }

  EXPECT_EQ(run("ip access delete udp all all b 53"), "");
  EXPECT_EQ(outcome(to_port(host_b, udp, 53)), "b");
  EXPECT_EQ(outcome(to_port(host_b, tcp, 26)), "a:3/1");
  EXPECT_EQ(run("ip access delete udp all all b 53"), "Not found.\n");
  EXPECT_THAT(run("ip access permit udp all all"), StartsWith(" Format: ip access <permit|deny|delete>"));

  run("ip access deny any all all a");
  EXPECT_EQ(outcome(to(own_a)), "") << "the node's own datagrams meet the list too";
  run("ip access delete any all all a");
  EXPECT_EQ(outcome(to(own_a)), "a:3/2");
}

TEST_F(IpTest, TheHeardListKeepsTheLatestStations) {
  const auto hear = [&](const char* source) {
    Datagram datagram = to(host_b);
    datagram.ip.source = ip_of(source);
    feed(datagram);
  };
  const std::string heading = "Tcp/Ip systems heard:\nAddress                Port       Since       Pkts\n";
  // Nothing is heard on an interface until hport turns it on.
  hear("10.1.0.2");
  EXPECT_EQ(run("ip heard"), heading);

  run("ip hport a on");
  run("ip hsize 2");
  for (const char* source : {"10.1.0.2", "10.1.0.3", "10.1.0.2"}) hear(source);
  pass_ms(61'200);
  hear("10.1.0.4");
  EXPECT_EQ(run("ip heard"), heading +
                                 "10.1.0.4               a          0:00:00:00     1\n"
                                 "10.1.0.2               a          0:00:01:01     2\n");
  // Setting the size also empties the list.
  run("ip hsize 3");
  EXPECT_EQ(run("ip heard"), heading);
}

TEST_F(IpTest, DetachLeavesNoTraceEvenBetweenFragments) {
  run("ip access permit any all all b");
  run("ip hport b on");
  run("route add default b");
  run("arp add 10.2.0.9 ether 2:0:0:0:0:9 b");
  // A datagram coming in on "b" puts that interface into the heard list, so that the detach has an
  // entry to clear there.
  enqueue_received(&b, LinkClass::slip, buf_from_data(to(host_a).bytes()));
  take_sent();

  // The interface goes away while the first of three fragments is being sent, so the sender must
  // notice before it uses it for the second. Nothing below touches b again.
  b.send = [](iface& via, Packet, uint32_t, uint8_t) { return iface_detach(via); };
  EXPECT_EQ(outcome(to(host_b, counting(1400))), "");
  EXPECT_EQ(ip_mib[IpMib::frag_fails], 1);
  EXPECT_EQ(outcome(to(host_b)), "a:3/1");
  for (const char* listing : {"ip access", "ip heard", "route", "arp"}) {
    EXPECT_THAT(run(listing), testing::Not(HasSubstr(" b ")));
  }
}

}  // namespace
}  // namespace zorv
