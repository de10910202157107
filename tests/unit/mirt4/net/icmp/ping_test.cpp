/*
 * Checks two pieces of ICMP output: the table that setping prints for a target pinged
 * automatically, and the trace text of an echo reply.
 */
#include "mirt/kernel/trace/ip_dump.h"
#include "mirt/net/icmp/icmp.h"
#include "mirt/net/ip/address.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

using Mirt4Icmp = KernelTest;

TEST_F(Mirt4Icmp, AutomaticPingsListTheirTargetsAndDumpsHaveNoColours) {
  std::vector<std::string> words{"setping", "10.1.0.9", "90"};
  EXPECT_EQ(setping_command(words), 0);
  settle();  // its first round has begun, and its timer waits for the end of it
  // With the command word alone, the same call lists the targets instead of adding one.
  words.resize(1);
  setping_command(words);
  EXPECT_EQ(take_output(), "Status   Target             Interval\nBad      10.1.0.9           0/90 \n");

  ip_header ip{.ttl = 1, .protocol = ip_protocol::icmp, .source = 1, .dest = 2};
  Packet datagram = buf_from_data(std::vector<uint8_t>(8));
  encode_icmp_header({.type = icmp_type::echo_reply}, datagram);
  // Taken while the datagram holds the ICMP part alone, since the 20 bytes of IP header are added
  // in the next step.
  ip.length = static_cast<uint16_t>(20 + datagram.length());
  encode_ip_header(ip, datagram);
  TraceOut out;
  ip_trace_dump(out, datagram, true);
  ASSERT_EQ(out.pieces.size(), 1u);
  EXPECT_EQ(out.pieces[0].colour, trace_colour::unchanged);
  EXPECT_THAT(out.text(), testing::HasSubstr("ICMP: type Echo Reply id 0 seq 0\n"));
}

}  // namespace
}  // namespace mirt
