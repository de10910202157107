/*
 * Puts ICMP messages into the router of the fixture and checks the answers, the counters, the
 * trace and both kinds of ping. For a ping the test plays the remote host: requests() picks up the
 * echo requests that went out, reply_to() turns one into its answer, and receive() hands that
 * back. receive() empties the list of sent datagrams before it does anything else, so requests()
 * has to be called first. What a command or a datagram sets off is seen after settle() or
 * pass_ms() has let the processes run.
 */
#include "mirt/net/icmp/icmp.h"
#include "mirt/net/tcp/round_trip.h"
#include "tests/unit/mirt/net/ip/ip_fixture.h"

namespace mirt {
namespace {

class IcmpTest : public RouterTest {
 protected:
  // Both the list and the counters outlive a single test, and the first test compares absolute
  // counts.
  IcmpTest() {
    sent().clear();
    for (auto& row : icmp_mib.rows) row.value = 0;
  }

  /// The echo requests that went out since the last call.
  std::vector<Datagram> requests() {
    std::vector<Datagram> found;
    for (const Sent& each : std::exchange(sent(), {})) {
      if (each.datagram.ip.protocol == ip_protocol::icmp &&
          IcmpMessage::parse(each.datagram.data).header.type == icmp_type::echo_request)
        found.push_back(each.datagram);
    }
    return found;
  }

  /// What the host answers to a request.
  Datagram reply_to(const Datagram& request) const {
    IcmpMessage message = IcmpMessage::parse(request.data);
    Packet packet = buf_from_data(message.rest);
    // Only the type changes: id, sequence and data go back as they came, and the encoding works
    // out the checksum anew.
    message.header.type = icmp_type::echo_reply;
    encode_icmp_header(message.header, packet);
    return {{.ttl = 64, .protocol = ip_protocol::icmp, .source = request.ip.dest, .dest = request.ip.source},
            buf_to_data(packet)};
  }

  Datagram icmp_from_a(const icmp_header& header, Data rest) const {
    Packet packet = buf_from_data(rest);
    encode_icmp_header(header, packet);
    return from_a(own_a, buf_to_data(packet), ip_protocol::icmp);
  }
};

TEST_F(IcmpTest, AnswersAnEchoAndCountsWhatItDrops) {
  const auto out =
      receive(a, icmp_from_a({.type = icmp_type::echo_request, .id = 4, .sequence = 9}, counting(40)));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].datagram.ip.source, own_a);
  const IcmpMessage reply = IcmpMessage::parse(out[0].datagram.data);
  EXPECT_EQ(reply.header.type, icmp_type::echo_reply);
  EXPECT_EQ(reply.header.id, 4);
  EXPECT_EQ(reply.header.sequence, 9);
  EXPECT_EQ(reply.rest, counting(40));

  Datagram bad_sum = icmp_from_a({.type = icmp_type::echo_request}, counting(4));
  // Byte 2 belongs to the checksum field, so flipping a bit there makes the sum wrong.
  bad_sum.data[2] ^= 1;
  EXPECT_TRUE(receive(a, bad_sum).empty());
  EXPECT_TRUE(receive(a, from_a(own_a, counting(5), ip_protocol::icmp)).empty());
  Datagram cut_error = icmp_from_a({.type = icmp_type::unreachable, .code = 3}, counting(6));
  EXPECT_TRUE(receive(a, cut_error).empty());

  EXPECT_EQ(icmp_mib[IcmpMib::in_msgs], 4u);
  // The errors are the wrong sum, the 5 bytes that cannot hold the 8-byte header, and the
  // unreachable whose 6 bytes cannot hold a quoted IP header. The last is still counted under its
  // type below.
  EXPECT_EQ(icmp_mib[IcmpMib::in_errors], 3u);
  EXPECT_EQ(icmp_mib[IcmpMib::in_echos], 1u);
  EXPECT_EQ(icmp_mib[IcmpMib::in_dest_unreachs], 1u);
  EXPECT_EQ(icmp_mib[IcmpMib::out_echo_reps], 1u);
  EXPECT_EQ(icmp_mib[IcmpMib::out_msgs], 0u);
}

TEST_F(IcmpTest, TracesErrorsWhenAsked) {
  const Datagram offending = from_a(host_b, counting(8), ip_protocol::udp);
  Packet quoted = buf_from_data(counting(8));
  encode_ip_header(offending.ip, quoted);
  const Data carried = buf_to_data(quoted);
  icmp_trace = true;
  receive(a, icmp_from_a({.type = icmp_type::unreachable, .code = 3}, carried));
  receive(a, icmp_from_a({.type = icmp_type::time_exceeded, .code = 7}, carried));
  receive(a, icmp_from_a({.type = icmp_type::source_quench, .code = 0}, carried));
  icmp_trace = false;
  // Sent with the trace off, so it leaves no fourth line.
  receive(a, icmp_from_a({.type = icmp_type::unreachable, .code = 1}, carried));
  EXPECT_EQ(take_output(),
            "ICMP from 10.1.0.9: dest 10.2.0.9 Unreachable Port\n"
            "ICMP from 10.1.0.9: dest 10.2.0.9 Time Exceeded 7\n"
            "ICMP from 10.1.0.9: dest 10.2.0.9 Source Quench 0\n");
}

TEST_F(IcmpTest, TheTraceOfErrorsNeverWaitsForAFullConsole) {
  Packet quoted = buf_from_data(counting(8));
  encode_ip_header(from_a(host_b, counting(8), ip_protocol::udp).ip, quoted);
  const Datagram error = icmp_from_a({.type = icmp_type::unreachable, .code = 1}, buf_to_data(quoted));
  // Nobody reads the console meanwhile.
  process_record* reader = nullptr;
  for (const process_record* each : proc_list()) {
    if (each->name == "display") reader = const_cast<process_record*>(each);
  }
  ASSERT_TRUE(reader);
  // With the display process stopped, nothing drains the console while the 200 errors are handled.
  proc_suspend(reader);
  icmp_trace = true;
  for (int i = 0; i < 200; ++i) enqueue_received(&a, LinkClass::ip, buf_from_data(error.bytes()));
  settle();
  icmp_trace = false;
  EXPECT_EQ(icmp_mib[IcmpMib::in_dest_unreachs], 200u);
  proc_resume(reader);
  settle();
  const std::string out = take_output();
  // Each line has 51 characters, so all 200 would make 10200; fewer than 2200 means that lines
  // were dropped instead of waited for.
  EXPECT_LT(out.size(), 2200u);
  EXPECT_THAT(out, testing::StartsWith("ICMP from 10.1.0.9: dest 10.2.0.9 Unreachable Host\n"));
}

TEST_F(IcmpTest, AOneShotPingReportsItsRoundTripWhileEchoIsOn) {
  std::vector<std::string> ping{"ping", "10.1.0.9", "-5"};
  EXPECT_EQ(ping_command(ping), 0);
  settle();
  auto sent_now = requests();
  ASSERT_EQ(sent_now.size(), 1u);
  const IcmpMessage request = IcmpMessage::parse(sent_now[0].data);
  EXPECT_EQ(request.header.id, 0xFFFF);
  EXPECT_EQ(request.rest.size(), 4u);
  // The answer comes at least 400 ms after the request, which gives the 4xx in the pattern.
  pass_ms(400);
  receive(a, reply_to(sent_now[0]));
  const std::string out = take_output();
  EXPECT_THAT(out, testing::MatchesRegex("10\\.1\\.0\\.9: rtt 4[0-9][0-9]\n"));
  ASSERT_TRUE(rtt_cache_find(host_a));

  std::vector<std::string> icmp{"icmp", "echo", "off"};
  icmp_command(icmp);
  ping_command(ping);
  settle();
  receive(a, reply_to(requests().at(0)));
  EXPECT_EQ(take_output(), "");
  icmp[2] = "on";
  icmp_command(icmp);
}

TEST_F(IcmpTest, AutomaticPingsGoGoodSuspectBadAndBack) {
  auto run = [](std::vector<std::string> words) {
    return words[0] == "setping" ? setping_command(words) : resetping_command(words);
  };
  EXPECT_EQ(run({"setping", "10.1.0.9", "10"}), 0);
  settle();
  auto sent_now = requests();
  ASSERT_EQ(sent_now.size(), 1u);
  receive(a, reply_to(sent_now[0]));
  run({"setping"});
  // The interval of 10 given above is listed as 60, and the waits below are set by that.
  EXPECT_EQ(take_output(), "Status   Address            Interval\nGood     10.1.0.9           60/60 \n");

  // Refused while its process waits for the answer.
  pass_ms(60'100);
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(run({"resetping", "10.1.0.9"}), 1);
  EXPECT_EQ(take_output(), "Autoping for 10.1.0.9 active, try later...\n");
  // The request has now gone a whole interval without an answer, which makes the host suspect; two
  // more make it bad.
  pass_ms(60'000);
  run({"setping"});
  EXPECT_THAT(take_output(), testing::HasSubstr("Suspect  10.1.0.9"));

  pass_ms(60'000);
  pass_ms(60'000);
  run({"setping"});
  EXPECT_THAT(take_output(), testing::HasSubstr("Bad      10.1.0.9"));

  pass_ms(60'000);
  sent_now = requests();
  ASSERT_FALSE(sent_now.empty());
  // Requests have piled up since the last call, and the newest is answered. One answer is enough
  // to go from bad straight to good.
  receive(a, reply_to(sent_now.back()));
  run({"setping"});
  EXPECT_THAT(take_output(), testing::HasSubstr("Good     10.1.0.9"));

  EXPECT_EQ(run({"resetping", "10.1.0.9"}), 0);
  EXPECT_EQ(run({"resetping", "10.1.0.9"}), 1);
  EXPECT_EQ(take_output(), "Unknown host 10.1.0.9\n");
  // An address without an interval is refused.
  EXPECT_EQ(run({"setping", "10.1.0.9"}), 1);
}

TEST(IcmpNames, TypesBetweenTheNamedOnesAreBlankAndThoseAboveAreNumbers) {
  const std::pair<uint8_t, const char*> cases[] = {
      {0, "Echo Reply"},         {1, ""},    {3, "Unreachable"}, {7, ""}, {12, "Parameter Problem"},
      {16, "Information Reply"}, {17, "17"}, {255, "255"},
  };
  // A uint8_t would be printed as a character, hence the int.
  for (const auto& [type, name] : cases) EXPECT_EQ(icmp_type_name(type), name) << int{type};
  EXPECT_EQ(icmp_unreachable_name(5), "Source route");
  EXPECT_EQ(icmp_unreachable_name(6), "6");
}

}  // namespace
}  // namespace mirt
