#include <gtest/gtest.h>

#include "mirt/net/ip/raw_ip.h"
#include "mirt/net/ip/reassembly.h"
#include "tests/unit/mirt/net/ip/ip_fixture.h"

namespace mirt {
namespace {

IcmpMessage icmp_of(const Sent& sent) {
  EXPECT_EQ(sent.datagram.ip.protocol, ip_protocol::icmp);
  return IcmpMessage::parse(sent.datagram.data);
}

TEST_F(RouterTest, ForwardsWithOneTtlLessAndTheChecksumRight) {
  const uint32_t forwarded = count(IpMib::forw_datagrams);
  Datagram datagram = from_a(host_b);
  datagram.ip.tos = 0x10;
  const auto out = receive(a, datagram);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].via, "b");
  EXPECT_EQ(out[0].gateway, host_b);
  EXPECT_EQ(out[0].datagram.ip.ttl, 63);
  EXPECT_EQ(out[0].datagram.ip.tos, 0x10);
  EXPECT_EQ(out[0].datagram.ip.id, 7);
  EXPECT_EQ(out[0].datagram.data, datagram.data);
  EXPECT_EQ(count(IpMib::forw_datagrams) - forwarded, 1u);
  EXPECT_EQ(find_route(host_b)->uses, 1u);
  EXPECT_EQ(b.ip_sent, 1u);
  EXPECT_EQ(a.ip_received, 1u);
}

TEST_F(RouterTest, MalformedHeadersAreCountedAndDroppedInSilence) {
  const Data good = from_a(host_b).bytes();
  const auto changed = [&](std::initializer_list<std::pair<size_t, uint8_t>> changes,
                           bool fix_checksum = true) {
    Data bytes = good;
    for (const auto& [at, value] : changes) bytes[at] = value;
    if (fix_checksum) {
      bytes[10] = bytes[11] = 0;
      Packet header = buf_from_data(Bytes(bytes).first(20));
      put_be16(&bytes[10], compute_internet_checksum(nullptr, header));
    }
    return bytes;
  };
  const Data cases[] = {
      Data(good.begin(), good.begin() + 19),  // shorter than a header
      changed({{0, 0x44}}),                   // a header length below 20
      changed({{0, 0x46}}),                   // a header longer than the datagram's first bytes claim
      changed({{0, 0x65}}),                   // version 6
      changed({{8, 1}}, false),               // a bad checksum
      changed({{3, 19}}),                     // a length below the header's
      changed({{3, 200}}),                    // a length above the bytes received
      changed({{6, 0x1f}, {7, 0xff}}),        // an offset that with the length passes 65535
  };
  for (const Data& bytes : cases) {
    const uint32_t errors = count(IpMib::in_hdr_errors);
    EXPECT_TRUE(receive(a, bytes).empty());
    EXPECT_EQ(count(IpMib::in_hdr_errors) - errors, 1u);
  }
  EXPECT_EQ(count(IpMib::forw_datagrams), 0u);
  EXPECT_TRUE(reassemblies().empty());

  // Bytes after the length that the header gives are not part of the datagram.
  Data padded = good;
  padded.resize(good.size() + 10, 0xee);
  const auto out = receive(a, padded);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].datagram.data, counting(16));
}

TEST_F(RouterTest, UndeliverableDatagramsDrawErrorsQuotingThem) {
  struct Case {
    Datagram datagram;
    uint8_t type, code;
  };
  Datagram ttl1 = from_a(host_b);
  ttl1.ip.ttl = 1;
  Datagram ttl0 = from_a(host_b);
  ttl0.ip.ttl = 0;
  const Case cases[] = {
      {ttl1, icmp_type::time_exceeded, 0},
      {ttl0, icmp_type::time_exceeded, 0},
      {from_a(ip_of("192.168.1.1")), icmp_type::unreachable, icmp_code::host_unreachable},
      {from_a(own_b), icmp_type::unreachable, icmp_code::protocol_unreachable},
  };
  for (const auto& c : cases) {
    const auto out = receive(a, c.datagram);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].via, "a");
    EXPECT_EQ(out[0].datagram.ip.dest, host_a);
    EXPECT_EQ(out[0].datagram.ip.ttl, 254);  // our own datagrams pass our router too
    const IcmpMessage error = icmp_of(out[0]);
    EXPECT_EQ(error.header.type, c.type);
    EXPECT_EQ(error.header.code, c.code);
    const Data quoted = c.datagram.bytes();
    EXPECT_EQ(error.rest, Data(quoted.begin(), quoted.begin() + 28));
  }
  EXPECT_EQ(icmp_mib[IcmpMib::out_time_excds], 2u);
  EXPECT_EQ(icmp_mib[IcmpMib::out_dest_unreachs], 2u);
  EXPECT_EQ(count(IpMib::out_no_routes), 1u);

  // Never an error about an error: an unreachable that cannot be delivered is dropped.
  Packet quoted = buf_from_data(counting(28));
  encode_icmp_header({.type = icmp_type::unreachable, .code = 1}, quoted);
  Datagram error_about = from_a(ip_of("192.168.1.1"), buf_to_data(quoted), ip_protocol::icmp);
  EXPECT_TRUE(receive(a, error_about).empty());
}

TEST_F(RouterTest, ADatagramToOurselvesComesBackThroughLoopback) {
  static int upcalls;
  upcalls = 0;
  raw_ip_control_block* raw = raw_ip_bind(unknown_protocol, [](raw_ip_control_block&) { ++upcalls; });
  ASSERT_TRUE(raw);
  const uint32_t unknown = count(IpMib::in_unknown_protos);
  EXPECT_EQ(ip_transmit(0, own_b, unknown_protocol, 0, 0, buf_from_data(counting(10))), 0);
  settle();
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(loopback_iface().ip_sent, 1u);
  EXPECT_EQ(loopback_iface().ip_received, 1u);
  EXPECT_EQ(upcalls, 1);
  ASSERT_EQ(raw->queue.size(), 1u);
  const Datagram got = Datagram::parse(buf_to_data(raw->queue.front()));
  EXPECT_EQ(got.ip.source, own_b);
  EXPECT_EQ(got.ip.dest, own_b);
  EXPECT_EQ(got.ip.ttl, 255);
  EXPECT_EQ(got.data, counting(10));
  // The raw receiver took it, so nobody is told that the protocol is unknown.
  EXPECT_EQ(count(IpMib::in_unknown_protos), unknown);
  raw_ip_release(*raw);
  EXPECT_EQ(raw_ip_list, nullptr);

  // Too much for one datagram is refused.
  EXPECT_EQ(ip_transmit(0, own_b, unknown_protocol, 0, 0, buf_from_data(counting(65516))), -1);
}

TEST_F(RouterTest, FragmentsForANarrowLinkAndRefusesWithDf) {
  const Datagram big = from_a(host_b, counting(1400));
  const auto out = receive(a, big);
  ASSERT_EQ(out.size(), 3u);
  Data joined;
  for (size_t i = 0; i < out.size(); ++i) {
    const ip_header& piece = out[i].datagram.ip;
    EXPECT_LE(piece.length, 576);
    EXPECT_EQ(piece.offset, joined.size());
    EXPECT_EQ(piece.mf, i + 1 < out.size());
    if (piece.mf) {
      EXPECT_EQ(out[i].datagram.data.size() % 8, 0u);
    }
    joined.insert(joined.end(), out[i].datagram.data.begin(), out[i].datagram.data.end());
  }
  EXPECT_EQ(joined, big.data);
  EXPECT_EQ(count(IpMib::frag_oks), 1u);
  EXPECT_EQ(count(IpMib::frag_creates), 3u);

  // A fragment is split again from its own data: the pieces keep absolute offsets, the last its MF.
  Datagram fragment = from_a(host_b, counting(1000));
  fragment.ip.offset = 1600;
  fragment.ip.mf = true;
  const auto again = receive(a, fragment);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].datagram.ip.offset, 1600);
  EXPECT_EQ(again[1].datagram.ip.offset, 1600 + again[0].datagram.data.size());
  EXPECT_TRUE(again[1].datagram.ip.mf);

  Datagram df = big;
  df.ip.df = true;
  const auto refused = receive(a, df);
  ASSERT_EQ(refused.size(), 1u);
  const IcmpMessage error = icmp_of(refused[0]);
  EXPECT_EQ(error.header.type, icmp_type::unreachable);
  EXPECT_EQ(error.header.code, icmp_code::fragmentation_needed);
  EXPECT_EQ(error.header.mtu, 576);
  EXPECT_EQ(count(IpMib::frag_fails), 1u);

  // An MTU with no room for 8 bytes after the header carries nothing.
  b.mtu = 27;
  EXPECT_TRUE(receive(a, from_a(host_b, counting(100))).empty());
  EXPECT_EQ(count(IpMib::frag_fails), 2u);
}

TEST_F(RouterTest, FragmentsForUsAreReassembled) {
  static Data whole;
  raw_ip_control_block* raw = raw_ip_bind(unknown_protocol, [](raw_ip_control_block& block) {
    whole = Datagram::parse(buf_to_data(block.queue.front()), false).data;
    block.queue.clear();
  });
  const Data data = counting(100);
  for (const auto& [from, to] : {std::pair{48, 100}, {0, 56}}) {
    Datagram piece = from_a(own_a, Data(data.begin() + from, data.begin() + to));
    piece.ip.offset = static_cast<uint16_t>(from);
    piece.ip.mf = to != 100;
    receive(a, piece);
  }
  EXPECT_EQ(whole, data);
  raw_ip_release(*raw);
}

TEST_F(RouterTest, OptionsRecordAndRouteOrDrawAParameterProblem) {
  // Room for one address: ours on the way out is written at the pointer.
  Datagram recorded = from_a(host_b);
  recorded.with_options({7, 7, 4, 0, 0, 0, 0, 0});
  auto out = receive(a, recorded);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].datagram.options(), (Data{7, 7, 8, 10, 2, 0, 1, 0}));

  // A loose source route through us goes on to its next address.
  Datagram routed = from_a(own_a);
  routed.with_options({1, 3, 7, 4, 10, 2, 0, 9});
  out = receive(a, routed);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].datagram.ip.dest, host_b);
  EXPECT_EQ(out[0].datagram.options(), (Data{1, 3, 7, 8, 10, 2, 0, 1}));

  struct Case {
    Data options;
    uint8_t pointer;
  };
  const Case faulty[] = {
      {{7, 7, 8, 1, 2, 3, 4, 0}, 20},  // a full record route
      {{1, 7, 7, 2, 0, 0, 0, 0}, 21},  // a pointer below 4 would write over the option's own bytes
      {{3, 2, 4, 0}, 20},              // an option too short for its pointer
      {{1, 1, 0x44, 0}, 22},           // a length byte below 2
      {{1, 0x44, 12, 0}, 21},          // an option that reaches past the others
      {{1, 1, 1, 9}, 23},              // no room for a length byte
  };
  for (const auto& c : faulty) {
    const uint32_t errors = count(IpMib::in_hdr_errors);
    Datagram datagram = from_a(own_a);
    datagram.with_options(c.options);
    out = receive(a, datagram);
    ASSERT_EQ(out.size(), 1u);
    const IcmpMessage problem = icmp_of(out[0]);
    EXPECT_EQ(problem.header.type, icmp_type::parameter_problem);
    EXPECT_EQ(problem.header.pointer, c.pointer);
    EXPECT_EQ(count(IpMib::in_hdr_errors) - errors, 1u);
  }
}

TEST_F(RouterTest, IpInIpIsRoutedAgainAsReceivedOnEncap) {
  const Datagram inner = from_a(host_b);
  const auto out = receive(a, from_a(own_a, inner.bytes(), ip_protocol::ip_in_ip));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].via, "b");
  EXPECT_EQ(out[0].datagram.ip.ttl, 63);
  EXPECT_EQ(out[0].datagram.data, inner.data);
  EXPECT_EQ(encap_iface().ip_received, 1u);
}

TEST_F(RouterTest, LearningInstallsAHostRouteToTheSender) {
  receive(a, from_a(own_a));
  const route_entry* learned = find_route_exact(host_a, 32);
  ASSERT_TRUE(learned);
  EXPECT_EQ(learned->via, &a);
  EXPECT_EQ(learned->gateway, 0u);
  EXPECT_EQ(learned->metric, 1u);

  // Not over a private route.
  insert_route(host_b, 32, own_a, &a, 5, 0, route_private::yes);
  Datagram from_b = from_a(own_b);
  from_b.ip.source = host_b;
  receive(b, from_b);
  EXPECT_EQ(find_route_exact(host_b, 32)->via, &a);
  EXPECT_EQ(find_route_exact(host_b, 32)->metric, 5u);
}

}  // namespace
}  // namespace mirt

namespace mirt {
namespace {

TEST_F(RouterTest, LinkBroadcastsStayHereAndDrawNoErrors) {
  static int delivered;
  delivered = 0;
  raw_ip_control_block* raw = raw_ip_bind(unknown_protocol, [](raw_ip_control_block& block) {
    ++delivered;
    block.queue.clear();
  });
  sent().clear();
  // To another host, but a link broadcast: delivered here, not forwarded.
  EXPECT_EQ(handle_ip_datagram(&a, nullptr, buf_from_data(from_a(host_b).bytes()), true), 0);
  settle();
  EXPECT_EQ(delivered, 1);
  raw_ip_release(*raw);

  // An unknown protocol or a faulty option in a broadcast draws nothing.
  handle_ip_datagram(&a, nullptr, buf_from_data(from_a(host_b).bytes()), true);
  Datagram faulty = from_a(host_b);
  faulty.with_options({7, 7, 8, 1, 2, 3, 4, 0});
  handle_ip_datagram(&a, nullptr, buf_from_data(faulty.bytes()), true);
  settle();
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(count(IpMib::in_unknown_protos), 1u);
  EXPECT_EQ(find_route_exact(host_a, 32), nullptr);  // nothing learned without a learning interface
}

TEST_F(RouterTest, NothingIsLeftBehind) {
  // The first use of anything that is made once, and the host route that a datagram for us installs.
  receive(a, from_a(host_b));
  receive(a, from_a(own_a));
  pass_ms(1000);
  const size_t blocks = heap_used_list().size();

  receive(a, from_a(host_b, counting(3000)));  // forwarded in pieces
  Datagram df = from_a(host_b, counting(3000));
  df.ip.df = true;
  receive(a, df);
  receive(a, from_a(ip_of("192.168.0.1")));
  for (uint16_t id = 1; id <= 20; ++id) {  // fragments that never complete
    Datagram fragment = from_a(own_a, counting(64));
    fragment.ip.id = id;
    fragment.ip.mf = true;
    receive(a, fragment);
  }
  const Data whole = counting(1024);
  for (const long from : {512L, 0L}) {  // and one that does
    Datagram piece = from_a(own_a, Data(whole.begin() + from, whole.begin() + from + 512));
    piece.ip.id = 99;
    piece.ip.offset = static_cast<uint16_t>(from);
    piece.ip.mf = from == 0;
    receive(a, piece);
  }
  pass_ms(31'000);
  EXPECT_TRUE(reassemblies().empty());
  EXPECT_EQ(heap_used_list().size(), blocks);
}

}  // namespace
}  // namespace mirt

namespace mirt {
namespace {

// Garbled datagrams, with their checksums put right so that they get past the first test, must neither
// overrun anything nor leave anything behind.
TEST_F(RouterTest, MutatedDatagramsDoNoHarm) {
  receive(a, from_a(host_b));
  receive(a, from_a(own_a));
  pass_ms(1000);
  const size_t blocks = heap_used_list().size();

  std::vector<Data> seeds;
  seeds.push_back(from_a(host_b, counting(900)).bytes());
  seeds.push_back(from_a(own_a).with_options({7, 11, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0}).bytes());
  seeds.push_back(from_a(own_a).with_options({0x89, 11, 4, 10, 2, 0, 9, 10, 2, 0, 8, 0}).bytes());
  Datagram fragment = from_a(own_a, counting(64));
  fragment.ip.mf = true;
  seeds.push_back(fragment.bytes());
  seeds.push_back(from_a(own_a, from_a(host_b).bytes(), ip_protocol::ip_in_ip).bytes());

  uint32_t state = 12345;
  const auto random = [&state](uint32_t below) {
    state = state * 1103515245 + 12345;
    return (state >> 8) % below;
  };
  for (int round = 0; round < 3000; ++round) {
    Data bytes = seeds[random(static_cast<uint32_t>(seeds.size()))];
    for (uint32_t flips = 1 + random(4); flips > 0; --flips) {
      bytes[random(static_cast<uint32_t>(bytes.size()))] = static_cast<uint8_t>(random(256));
    }
    if (random(8) == 0) bytes.resize(random(static_cast<uint32_t>(bytes.size())));
    const size_t header = std::min<size_t>(bytes.empty() ? 0 : (bytes[0] & 0x0f) * 4u, bytes.size());
    if (header >= 20 && random(4) != 0) {
      bytes[10] = bytes[11] = 0;
      Packet head = buf_from_data(Bytes(bytes).first(header));
      put_be16(&bytes[10], compute_internet_checksum(nullptr, head));
    }
    receive(a, bytes);
  }
  pass_ms(31'000);
  EXPECT_TRUE(reassemblies().empty());
  // Learned host routes to garbled sources may stay; nothing else may.
  size_t learned = 0;
  for (const route_entry* route : route_list()) learned += route->bits == 32;
  EXPECT_EQ(heap_used_list().size(), blocks + learned - 1);
}

}  // namespace
}  // namespace mirt

namespace mirt {
namespace {

TEST_F(RouterTest, ARouteThroughEncapWrapsTheDatagramForItsGateway) {
  ASSERT_TRUE(insert_route(ip_of("44.0.0.0"), 8, host_b, &encap_iface(), 1, 0, route_private::no));
  const Datagram datagram = from_a(ip_of("44.1.2.3"));
  const uint32_t encap_frames = encap_iface().frames_sent;
  const auto out = receive(a, datagram);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].via, "b");
  // The trace takes the datagram as sent on "encap" before it is wrapped.
  EXPECT_EQ(encap_iface().frames_sent - encap_frames, 1u);
  const ip_header& outer = out[0].datagram.ip;
  EXPECT_EQ(outer.protocol, ip_protocol::ip_in_ip);
  EXPECT_EQ(outer.source, own_b);
  EXPECT_EQ(outer.dest, host_b);
  EXPECT_EQ(outer.ttl, 254);
  const Datagram inner = Datagram::parse(out[0].datagram.data);
  EXPECT_EQ(inner.ip.dest, ip_of("44.1.2.3"));
  EXPECT_EQ(inner.ip.ttl, 63);
  EXPECT_EQ(inner.data, datagram.data);

  // Without a gateway the tunnel has nowhere to go, and the sender is told.
  const uint32_t no_routes = count(IpMib::out_no_routes);
  sent().clear();
  EXPECT_EQ(encap_send(buf_from_data(datagram.bytes()), encap_iface(), 0, 0, 0, 0, 0), -1);
  settle();
  EXPECT_EQ(count(IpMib::out_no_routes) - no_routes, 1u);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].datagram.ip.dest, host_a);
  EXPECT_EQ(IcmpMessage::parse(sent()[0].datagram.data).header.code, icmp_code::host_unreachable);
}

}  // namespace
}  // namespace mirt
