/*
 * Checks how the node answers, counts, traces and originates ICMP, by feeding it datagrams on "a"
 * and comparing what leaves or is printed. The helpers build messages from host_a to own_a, and
 * reply_to turns a captured ping request into its answer. Ping tests therefore run in a fixed
 * order: start the ping, take the request with take_sent, feed the reply, then read the output.
 * Counters, trace mode and the echo switch belong to the node, so within a test each step builds
 * on the settings left by the one before.
 */
#include "tests/unit/zorv/net/ip/ip_fixture.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/net/ip/ping.h"

namespace zorv {
namespace {

using testing::HasSubstr;
using testing::IsEmpty;
using testing::MatchesRegex;
using testing::StartsWith;

class IcmpTest : public RouterTest {
 protected:
  Datagram message(const icmp_header& header, const Data& data) const {
    return to(own_a, icmp_message(header, data), ip_protocol::icmp);
  }

  Datagram echo_reply(int id, const Data& data) const {
    return message({.type = IcmpType::echo_reply, .id = static_cast<uint16_t>(id)}, data);
  }

  // Bytes 4 and 5 of the ICMP header hold the id by which a ping knows its reply. The data after
  // the 8 header bytes goes back unchanged, because it starts with the timestamp from which the
  // round trip is worked out.
  Datagram reply_to(const Datagram& request) const {
    return echo_reply(get_be16(&request.data[4]), slice(request.data, 8, request.data.size()));
  }

  static void start_mailbox_ping(std::vector<std::string> words) {
    proc_create("mailbox", 512, [words] { mbox_ping_command(words); });
  }
};

TEST_F(IcmpTest, EchoIsAnsweredFromTheAddressAsked) {
  const Socket raw = sock_create(Family::internet, SocketKind::raw, ip_protocol::icmp);
  // 101 bytes of data make the message odd in length, so the checksum has to cover a last byte
  // without a partner.
  Datagram request = message({IcmpType::echo_request, 0, 0x1234, 5}, counting(101));
  request.ip.dest = own_b;
  request.ip.tos = 0x10;
  const auto out = feed(request);
  ASSERT_EQ(out.size(), 1);
  EXPECT_EQ(out[0].ip.source, own_b);
  EXPECT_EQ(out[0].ip.tos, 0x10);
  EXPECT_EQ(out[0].ip.ttl, 254);
  EXPECT_EQ(out[0].data, icmp_message({IcmpType::echo_reply, 0, 0x1234, 5}, counting(101)));
  EXPECT_THAT(run("icmp status"),
              StartsWith("( 1)icmpInMsgs                   1     (14)icmpOutMsgs                  0\n"));

  // The raw socket must hold the request as it came in, with type 8 still in place, although the
  // reply has already gone out.
  Packet copy;
  sock_recv_buffer(raw, copy);
  EXPECT_EQ(buf_to_data(copy), request.data) << "the reply was built over bytes that a raw socket shares";
}

TEST_F(IcmpTest, BadMessagesAreCounted) {
  Datagram corrupt = message({IcmpType::echo_request}, counting(8));
  // The message is still sound here and counts as an error for being a link broadcast, the first
  // of the four. A reply to it would turn up in the first feed below.
  handle_ip_datagram(&a, buf_from_data(corrupt.bytes()), true);
  corrupt.data.back() ^= 1;
  // One has a flipped bit. One has a right checksum (0x0800 + 0xf7ff = 0xffff) but 4 bytes where a
  // header needs 8. One quotes 19 bytes, one short of an IP header.
  for (const Datagram& bad : {corrupt, to(own_a, {8, 0, 0xf7, 0xff}, ip_protocol::icmp),
                              message({IcmpType::unreachable}, counting(19))}) {
    EXPECT_THAT(feed(bad), IsEmpty());
  }
  EXPECT_EQ(icmp_mib[IcmpMib::in_errors], 4);
}

TEST_F(IcmpTest, ErrorsQuoteTheDatagramButAreNeverAboutErrors) {
  const uint32_t nowhere = ip_of("10.3.0.1");
  for (const size_t length : {0, 3, 100}) {
    Datagram lost = to(nowhere, counting(length));
    const auto out = feed(lost);
    ASSERT_EQ(out.size(), 1);
    // The quoted header is the one left after the hop was counted, so it shows a TTL of 63.
    --lost.ip.ttl;
    const Data quoted = slice(lost.bytes(), 0, 20 + std::min<size_t>(length, 8));
    EXPECT_EQ(out[0].data, icmp_message({IcmpType::unreachable, 1}, quoted));
  }
  for (const auto& [type, expected] : {std::pair{8, "a:3/1"}, {16, "a:3/1"}, {3, ""}, {11, ""}, {17, ""}}) {
    EXPECT_EQ(outcome(to(nowhere, icmp_message({static_cast<IcmpType>(type)}, {}), ip_protocol::icmp)),
              expected);
  }
}

TEST_F(IcmpTest, TraceModes) {
  const auto shown = [&] {
    feed(message({IcmpType::unreachable, 3}, to(host_b).bytes()));
    feed(message({IcmpType::source_quench}, to(host_b).bytes()));
    feed(message({IcmpType::time_exceeded, 9}, to(host_b).bytes()));
    return take_output();
  };
  EXPECT_EQ(shown(), "");
  run("icmp trace 2");
  EXPECT_EQ(shown(),
            "ICMP from 10.1.0.9: dest 10.2.0.9 Unreachable  Port\n"
            "ICMP from 10.1.0.9: dest 10.2.0.9 Time Exceeded  9\n");
  run("icmp trace 1");
  EXPECT_THAT(shown(), HasSubstr("Source Quench  0\n"));
  EXPECT_EQ(run("icmp trace 3"), "Trace modes are: 0|1|2\n");
  EXPECT_EQ(run("icmp trace"), "ICMP Tracing is 1\n");
}

TEST_F(IcmpTest, OneShotPingReportsOnlyWhereItWasAsked) {
  // No ping has been sent yet, so a reply that carries this session's own number must print
  // nothing.
  feed(echo_reply(current_process->output, counting(4)));
  EXPECT_EQ(take_output(), "");

  EXPECT_EQ(run("ping 10.1.0.9 3"), "Resolving 10.1.0.9... ");
  const Datagram request = take_sent().at(0);
  // The 3 bytes asked for come after 8 of header and 4 of timestamp.
  EXPECT_EQ(slice(request.data, 12, request.data.size()), Data(3, 0x55));
  pass_ms(1000);
  feed(reply_to(request));
  EXPECT_THAT(take_output(), MatchesRegex("10.1.0.9: rtt 10[0-9][0-9]\n"));
  // Three bytes cannot hold the 4-byte timestamp.
  feed(echo_reply(current_process->output, counting(3)));
  EXPECT_EQ(take_output(), "ICMP timestamp missing in 10.1.0.9 response\n");
  run("icmp echo off");
  feed(reply_to(request));
  EXPECT_EQ(take_output(), "");
  // With echo left off, the last check would pass whatever happened to the late reply.
  run("icmp echo on");

  int number = -1;
  {
    const Redirection to_other({}, sock_create(Family::local, SocketKind::stream));
    number = current_process->output;
    run("ping 10.1.0.9");
  }
  const Datagram late = reply_to(take_sent().at(0));
  const Socket successor = sock_create(Family::local, SocketKind::stream);
  // The late reply carries the number of a closed socket. The check means something only if the
  // new socket has been given that same number.
  ASSERT_EQ(successor.number(), number);
  feed(late);
  EXPECT_EQ(sock_queue_length(successor, Queue::input), 0);
}

TEST_F(IcmpTest, MailboxPing) {
  start_mailbox_ping({"PI", "10.1.0.9", "9999"});
  const Datagram request = take_sent().at(0);
  // The length 9999 is cut to 512.
  EXPECT_EQ(request.data.size(), 8 + 4 + 512);
  feed(echo_reply(1, counting(4)));
  feed(reply_to(request));
  EXPECT_EQ(take_output(), "Resolving 10.1.0.9... pinging [10.1.0.9]\n[10.1.0.9]  rtt 0 ms\n\n");

  // A length of -1 becomes 0, and a timeout of 0 becomes a wait that is still running after 29
  // seconds and over by 31.
  start_mailbox_ping({"PI", "10.1.0.9", "-1", "0"});
  EXPECT_EQ(take_sent().at(0).data.size(), 8 + 4);
  pass_ms(29'000);
  EXPECT_THAT(take_output(), testing::EndsWith("]\n"));
  pass_ms(2000);
  EXPECT_EQ(take_output(), "Timeout - No response\n\n");

  start_mailbox_ping({"PI", "10.3.0.1"});
  EXPECT_EQ(take_output(), "Resolving 10.3.0.1...No route to 10.3.0.1\n");
}

}  // namespace
}  // namespace zorv
