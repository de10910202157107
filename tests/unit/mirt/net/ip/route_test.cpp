/*
 * Checks the routing table through insertion, lookup, removal and expiry, and then what is derived
 * from it: the source address and MTU towards a destination. The tests build on the fixture's
 * interfaces a and b and its /16 routes, add routes of their own and look at which entry a lookup
 * picks. Tunnel routes go through the encap interface, and their gateway has to be looked up in
 * the same table.
 */
#include <gtest/gtest.h>

#include "tests/unit/mirt/net/ip/ip_fixture.h"

namespace mirt {
namespace {

using RouteTest = RouterTest;

TEST_F(RouteTest, TheLongestPrefixWinsThenTheDefault) {
  insert_route(ip_of("10.0.0.0"), 8, ip_of("10.1.0.7"), &a, 1, 0, route_private::no);
  EXPECT_EQ(find_route(ip_of("10.1.2.3"))->bits, 16);
  EXPECT_EQ(find_route(ip_of("10.2.0.1"))->bits, 16);
  EXPECT_EQ(find_route(ip_of("10.3.0.1"))->bits, 8);
  EXPECT_EQ(find_route(ip_of("192.168.0.1")), nullptr);

  ASSERT_TRUE(insert_route(0, 0, own_b, &b, 1, 0, route_private::no));
  EXPECT_EQ(find_route(ip_of("192.168.0.1")), &route_default);
  EXPECT_EQ(find_route(ip_of("10.3.0.1"))->bits, 8);  // the cache forgot the miss
  EXPECT_EQ(remove_route(0, 0), 0);
  EXPECT_EQ(find_route(ip_of("192.168.0.1")), nullptr);

  // The target is kept masked, and an overlong prefix is a host route.
  route_entry* host = insert_route(ip_of("10.9.9.9"), 40, 0, &b, 3, 0, route_private::no);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->bits, 32);
  // A /20 mask keeps the upper 4 bits of the third byte, and 9 & 0xf0 is 0, hence 10.9.0.0.
  EXPECT_EQ(insert_route(ip_of("10.9.9.9"), 20, 0, &b, 3, 0, route_private::no)->target, ip_of("10.9.0.0"));
  EXPECT_EQ(find_route(ip_of("10.9.9.9")), host);
  EXPECT_EQ(remove_route(ip_of("10.9.9.9"), 32), 0);
  EXPECT_EQ(remove_route(ip_of("10.9.9.9"), 32), -1);
  // With the host route gone, the lookup falls back to the next longest match.
  EXPECT_EQ(find_route(ip_of("10.9.9.9"))->bits, 20);

  const auto listed = route_list();
  // The /20, the two /16 routes and the /8, longest prefix first; the default and the host route
  // were removed above.
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed.front()->bits, 20);
  EXPECT_EQ(listed.back()->bits, 8);
}

TEST_F(RouteTest, RefusedRoutes) {
  // Refused in turn: a route to our own address, one without an interface, a tunnel without a
  // gateway and a tunnel whose gateway is ourselves.
  EXPECT_EQ(insert_route(own_a, 32, 0, &a, 1, 0, route_private::no), nullptr);
  EXPECT_EQ(insert_route(host_a, 32, 0, nullptr, 1, 0, route_private::no), nullptr);
  EXPECT_EQ(insert_route(host_a, 32, 0, &encap_iface(), 1, 0, route_private::no), nullptr);
  EXPECT_EQ(insert_route(host_a, 32, own_b, &encap_iface(), 1, 0, route_private::no), nullptr);

  // A tunnel whose far end is reached only through the tunnel itself goes again at once.
  EXPECT_EQ(insert_route(ip_of("44.0.0.0"), 8, ip_of("44.1.1.1"), &encap_iface(), 1, 0, route_private::no),
            nullptr);
  EXPECT_EQ(find_route_exact(ip_of("44.0.0.0"), 8), nullptr);

  // A drop can close a circle of tunnels that no insertion could: then the source address towards it is
  // none, and a tunnel into it is refused.
  const auto tunnel = [](const char* target, uint16_t bits, const char* gateway) {
    return insert_route(ip_of(target), bits, ip_of(gateway), &encap_iface(), 1, 0, route_private::no);
  };
  ASSERT_TRUE(insert_route(ip_of("44.2.0.0"), 16, 0, &b, 1, 0, route_private::no));
  ASSERT_TRUE(tunnel("45.0.0.0", 8, "44.2.0.1"));
  ASSERT_TRUE(tunnel("44.0.0.0", 8, "45.1.1.1"));
  EXPECT_EQ(local_address_towards(ip_of("44.5.5.5")), own_b);
  ASSERT_EQ(remove_route(ip_of("44.2.0.0"), 16), 0);
  EXPECT_EQ(local_address_towards(ip_of("44.5.5.5")), 0u);
  EXPECT_EQ(tunnel("46.0.0.0", 8, "44.2.0.1"), nullptr);
  EXPECT_EQ(find_route_exact(ip_of("46.0.0.0"), 8), nullptr);
}

TEST_F(RouteTest, APrivateRouteKeepsItsDetails) {
  ASSERT_TRUE(insert_route(host_b, 32, ip_of("10.1.0.5"), &a, 7, 0, route_private::yes));
  // Same target and length, but not private, so the interface, gateway and metric set above must
  // survive.
  insert_route(host_b, 32, 0, &b, 1, 0, route_private::no);
  const route_entry* route = find_route_exact(host_b, 32);
  ASSERT_TRUE(route);
  EXPECT_TRUE(route->is_private());
  EXPECT_EQ(route->via, &a);
  EXPECT_EQ(route->gateway, ip_of("10.1.0.5"));
  EXPECT_EQ(route->metric, 7u);
}

TEST_F(RouteTest, ALifetimeEndsTheRoute) {
  ASSERT_TRUE(insert_route(host_b, 32, 0, &b, 1, 60, route_private::no));
  ASSERT_TRUE(insert_route(0, 0, 0, &a, 1, 60, route_private::no));
  // Lifetimes are in seconds: the routes are still there at 59 s and gone at 61 s.
  pass_ms(59'000);
  EXPECT_TRUE(find_route_exact(host_b, 32));
  pass_ms(2'000);
  EXPECT_FALSE(find_route_exact(host_b, 32));
  EXPECT_FALSE(find_route_exact(0, 0));
  // The expired host route uncovers the /16 again.
  EXPECT_EQ(find_route(host_b)->bits, 16);
}

TEST_F(RouteTest, SourceAddressAndMtuTowardsADestination) {
  EXPECT_EQ(local_address_towards(own_b), own_b);
  EXPECT_EQ(local_address_towards(host_b), own_b);
  EXPECT_EQ(local_address_towards(ip_of("192.168.0.1")), own_b);  // the newest interface, without a route
  EXPECT_EQ(route_mtu_for(host_b), 576);
  EXPECT_EQ(route_mtu_for(ip_of("192.168.0.1")), 0);

  // While a forwards to b, the address and the MTU come from b, even for a host on a's side.
  a.forward = &b;
  EXPECT_EQ(local_address_towards(host_a), own_b);
  EXPECT_EQ(route_mtu_for(host_a), 576);
  a.forward = nullptr;

  ASSERT_TRUE(insert_route(ip_of("44.0.0.0"), 8, host_b, &encap_iface(), 1, 0, route_private::no));
  // An encap interface without an address takes the one used towards the gateway host_b; once it
  // has an address, that one is used.
  EXPECT_EQ(local_address_towards(ip_of("44.1.2.3")), own_b);
  encap_iface().address = ip_of("44.0.0.1");
  EXPECT_EQ(local_address_towards(ip_of("44.1.2.3")), ip_of("44.0.0.1"));
  encap_iface().address = 0;
}

}  // namespace
}  // namespace mirt
