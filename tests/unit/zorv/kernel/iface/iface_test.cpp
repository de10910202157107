/*
 * Configures and detaches interfaces by command, and checks the printed state, the routes that
 * follow a netmask and the heap that a detached interface gives back. Interfaces come from
 * attach_test_iface(), and the routes are looked up directly, since a command that prints nothing
 * has merely succeeded.
 */
#include "tests/unit/zorv/node_test.h"
#include "zorv/kernel/iface/dispatch.h"
#include "zorv/net/ip/route.h"

namespace zorv {
namespace {

using testing::HasSubstr;
using Interfaces = NodeTest;

TEST_F(Interfaces, IfconfigSetsAndShows) {
  attach_test_iface("ax0", "AX25", 0);
  // Has to be there before the loop, whose forward setting names it.
  attach_test_iface("eth0", "Ethernet", 0);
  for (const char* setting : {"ipaddress 44.1.2.3", "netmask ffffff00", "broadcast 44.1.2.255", "mtu 256",
                              "linkaddress n0call-7", "forward eth0", "description \"2 m\""}) {
    EXPECT_EQ(run(std::string("ifconfig AX0 ") + setting), "");
  }
  EXPECT_EQ(run("ifconfig ax0"),
            "ax0      IP addr 44.1.2.3 MTU 256 Link encap AX25\n"
            "         Link addr N0CALL-7   BBS    Paclen 256   Irtt 5000\n"
            "         flags 0xcb0 trace 0x0 netmask 0xffffff00 broadcast 44.1.2.255\n"
            "         output forward to eth0\n"
            "         sent: ip 0 tot 0 idle 0:00:00:00\n"
            "         recv: ip 0 tot 0 idle 0:00:00:00\n"
            "         descr: 2 m\n");
  EXPECT_EQ(run("ifconfig ax0 encap xyz"), "Encapsulation mode 'xyz' unknown\n");
  EXPECT_EQ(run("ifconfig eth0 link 1:2:3:4:5:6"), "Can't set link address\n");
  EXPECT_EQ(run("ifconfig loopback ip 1.2.3.4"), "Cannot change IP address !\n");
  EXPECT_EQ(run("ifconfig nil mtu 1"), "Interface \"nil\" unknown\n");
}

TEST_F(Interfaces, ANetmaskMovesTheNetworksRouteAndSparesTheDefault) {
  iface& lan = attach_test_iface("lan", "None", 0x0a010203);
  // A default route through the same interface. Moving the network's route must not take it along.
  insert_route(0, 0, 0, &lan, 1, 0, false);
  run("ifconfig lan netmask ff000000");
  run("ifconfig lan netmask ffff0000");
  EXPECT_TRUE(find_route_exact(0, 0));
  EXPECT_FALSE(find_route_exact(0x0a000000, 8));
  EXPECT_TRUE(find_route_exact(0x0a010000, 16));
}

TEST_F(Interfaces, DetachLeavesNothingThatPointsAtIt) {
  iface& other = attach_test_iface("other", "None", 0x0b000001);
  pass_ms(100);
  // Measured with the other interface in place, so that everything added for lan has to be gone at
  // the end.
  const uint32_t level = heap_available();
  iface& lan = attach_test_iface("lan", "None", 0x0a000001);
  run("ifconfig lan netmask ff000000");
  run("ifconfig other forward lan");
  lan.rxproc = proc_create("lan rx", 256, [] { proc_sleep_ms(60'000); });
  // There is no settle() before the detach, and a packet still waiting for the interface must be
  // freed with it, as must the sleeping receive process.
  enqueue_received_now(&lan, LinkClass::none, buf_from_data(bytes_of("queued")));

  EXPECT_EQ(run("detach lan"), "");
  EXPECT_FALSE(other.forward);
  EXPECT_FALSE(find_route(0x0a000002));
  EXPECT_EQ(heap_available(), level);
  EXPECT_EQ(run("detach loopback"), "Can't detach loopback or encap interface\n");
}

}  // namespace
}  // namespace zorv
