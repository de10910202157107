#include <gtest/gtest.h>

#include "mirt/kernel/command/command.h"
#include "mirt/net/ip/commands.h"
#include "mirt/net/ip/reassembly.h"
#include "tests/unit/mirt/net/ip/ip_fixture.h"

namespace mirt {
namespace {

class IpCommandTest : public RouterTest {
 protected:
  /// Runs the line and returns its result and what it printed.
  std::pair<int, std::string> run(std::string_view line) {
    // Throws away older output, so that the text returned belongs to this line alone.
    take_output();
    const auto words = split_command_line(line).value();
    const int result = words[0] == "ip" ? ip_command(words) : route_command(words);
    return {result, take_output()};
  }
};

TEST_F(IpCommandTest, RoutesAreAddedListedLookedUpAndDropped) {
  EXPECT_EQ(run("route add 44.0.0.0/8 a 10.1.0.5 4"), std::pair(0, std::string()));
  EXPECT_EQ(run("route addprivate 44.130.1.2 b"), std::pair(0, std::string()));
  EXPECT_EQ(run("route add default b 10.2.0.7"), std::pair(0, std::string()));
  receive(a, from_a(ip_of("44.1.2.3")));
  // Sorted from the longest prefix to the shortest; an address without a length gets 32 bits,
  // default gets 0, and a missing metric is 1.
  EXPECT_EQ(run("route").second,
            "Destination     Len Interface    Gateway          Metric  P Timer  Use\n"
            "44.130.1.2      32  b                             1       P 0      0\n"
            "10.2.0.0        16  b                             1         0      0\n"  // chain 1, then chain 4
            "10.1.0.0        16  a                             1         0      0\n"
            "44.0.0.0        8   a            10.1.0.5         4         0      1\n"
            "default         0   b            10.2.0.7         1         0      0\n");
  EXPECT_EQ(
      run("route lookup 44.9.9.9"),
      std::pair(0, std::string("44.0.0.0        8   a            10.1.0.5         4         0      1\n")));

  EXPECT_EQ(run("route drop 44.0.0.0/8").first, 0);
  EXPECT_EQ(run("route drop 44.0.0.0/8").first, -1);
  EXPECT_EQ(run("route drop default").first, 0);
  EXPECT_EQ(run("route lookup 44.9.9.9"),
            std::pair(1, std::string("Host 44.9.9.9 (44.9.9.9) unreachable\n")));
  insert_route(ip_of("44.5.0.0"), 16, 0, &a, 1, 600, route_private::no);
  insert_route(0, 0, 0, &b, 1, 600, route_private::no);
  EXPECT_EQ(run("route flush").first, 0);
  EXPECT_TRUE(find_route_exact(ip_of("44.130.1.2"), 32));
  EXPECT_FALSE(find_route_exact(ip_of("44.5.0.0"), 16));
  EXPECT_FALSE(find_route_exact(0, 0));
}

TEST_F(IpCommandTest, RouteMistakes) {
  const struct {
    const char* line;
    int result;
    const char* text;
  } cases[] = {
      {"route add nowhere a", 1, "Unknown host nowhere\n"},
      {"route add 44.0.0.0/8 c", 1, "Interface c unknown\n"},
      {"route add 44.0.0.0/8 a elsewhere", 1, "Unknown host elsewhere\n"},
      {"route add 10.1.0.1 a", 0, "Can't add route\n"},
      {"route add 44.0.0.0", -1, "Usage: route add <dest addr>[/<bits>] <iface> [gateway] [metric]\n"},
      {"route drop nowhere", 1, "Unknown host nowhere\n"},
      {"route lookup nowhere", 1, "Unknown host nowhere\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.line), std::pair(c.result, std::string(c.text))) << c.line;
}

TEST_F(IpCommandTest, IpSettingsAndStatus) {
  EXPECT_EQ(run("ip address"), std::pair(0, std::string("0.0.0.0\n")));
  EXPECT_EQ(run("ip address 44.130.1.2").first, 0);
  EXPECT_EQ(ip_address, ip_of("44.130.1.2"));
  EXPECT_EQ(run("ip address 44.130.1.2").second, "");
  EXPECT_EQ(run("ip address nowhere"), std::pair(1, std::string("Unknown host nowhere\n")));
  // The unknown host left the address as it was.
  EXPECT_EQ(run("ip address").second, "44.130.1.2\n");

  EXPECT_EQ(run("ip ttl 64").first, 0);
  EXPECT_EQ(ip_mib[IpMib::default_ttl], 64u);
  EXPECT_EQ(run("ip ttl").second, "IP TTL: 64\n");
  EXPECT_EQ(run("ip rtimer 5").first, 0);
  EXPECT_EQ(ip_mib[IpMib::reasm_timeout], 5u);

  Datagram fragment = from_a(own_a, counting(16));
  // More fragments are to follow and none does, so the piece stays in the reassembly list: its 16
  // bytes run from offset 0 to 16, and len is 0 while the end is unknown.
  fragment.ip.mf = true;
  receive(a, fragment);
  const std::string status = run("ip status").second;
  EXPECT_NE(status.find("( 1)ipForwarding                 1     ( 2)ipDefaultTTL                64\n"),
            std::string::npos);
  EXPECT_NE(status.find("(19)ipFragCreates                0     \nReassembly"), std::string::npos);
  EXPECT_NE(status.find("Reassembly fragments:\n"
                        "src 10.1.0.9 dest 10.1.0.1 id 7 pctl 99 time "),
            std::string::npos);
  EXPECT_NE(status.find(" len 0\n offset 0 last 16\n"), std::string::npos);

  EXPECT_EQ(run("ip").first, -1);
}

}  // namespace
}  // namespace mirt
