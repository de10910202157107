/*
 * Drives the interface list through the same ifconfig and detach commands a user types, then
 * compares their printed text and status with the records and the route table. Tests attach
 * interfaces through the fixture and keep the references they get back, which hold until that
 * interface is detached. Much of the checking is about side effects: a new mask, broadcast address
 * or encapsulation, or a detach, must change what belongs to the one interface and leave the rest
 * alone.
 */
#include "mirt/kernel/iface/iface.h"

#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/core/process.h"
#include "mirt/kernel/core/timer.h"
#include "mirt/kernel/iface/dispatch.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/arp/arp.h"
#include "mirt/net/ethernet/ethernet.h"
#include "mirt/net/ip/address.h"
#include "mirt/net/ip/route.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

using testing::HasSubstr;

class Interfaces : public KernelTest {
 protected:
  // Builds a record the way a driver would: fill it in while it is still owned here, then hand it
  // over to the list. The MTU must be set by hand, as a new record has 0.
  static iface& attach(const std::string& name, const char* type = "AX25") {
    Owned<iface> record = iface_new();
    record->name = name;
    record->mtu = 256;
    set_encapsulation(*record, type);
    return iface_attach(std::move(record));
  }

  // The status goes to result and the text is returned, so a test can check both after one call.
  std::string run(int (*command)(Args), std::vector<std::string> words) {
    result = command(words);
    return take_output();
  }
  // The words come by value because the command's own name is put in front; a caller's table of
  // cases stays as it was.
  std::string ifconfig(std::vector<std::string> words) {
    words.insert(words.begin(), "ifconfig");
    return run(ifconfig_command, words);
  }

  static std::vector<std::string> names() {
    std::vector<std::string> all;
    for (const iface* each = iface_list; each; each = each->next) all.push_back(each->name);
    return all;
  }

  static std::string routes() {
    std::string text;
    for (const route_entry* route : route_list()) {
      text += strprintf("%s/%u %s %u%s;", format_address(route->target).c_str(), route->bits,
                        route->via ? route->via->name.c_str() : "-", route->metric,
                        route->is_private() ? " p" : "");
    }
    return text;
  }

  int result = 0;
};

TEST_F(Interfaces, TheListRunsFromTheNewestToTheStaticOnesAndNumbersAreNotReused) {
  iface& first = attach("ax0");
  iface& second = attach("eth0", "Ethernet");
  EXPECT_EQ(first.number, 0);
  EXPECT_EQ(second.number, 1);
  EXPECT_EQ(names(), (std::vector<std::string>{"eth0", "ax0", "loopback", "encap"}));
  // ax0 had number 0, which is now free, yet the next interface gets 2: numbers go on counting up
  // after a detach.
  EXPECT_EQ(detach_command(std::vector<std::string>{"detach", "ax0"}), 0);
  EXPECT_EQ(attach("ax1").number, 2);

  const std::string all = ifconfig({});
  EXPECT_EQ(all.find("ax1 "), 0u);
  // The newline in front makes the search match the start of a line, not a name mentioned inside
  // another interface's text.
  EXPECT_LT(all.find("\neth0 "), all.find("\nloopback "));
  EXPECT_LT(all.find("\nloopback "), all.find("\nencap "));
  EXPECT_EQ(find_iface_by_name("eth0"), &second);
  EXPECT_EQ(find_iface_by_name("ETH0"), nullptr);
  EXPECT_EQ(find_iface_by_address(0x7f000001), &loopback_iface());
}

TEST_F(Interfaces, OneInterfaceIsShownInFull) {
  iface& ax0 = attach("ax0");
  EXPECT_EQ(ifconfig({"ax0", "linkaddress", "n0call-3", "ipaddress", "44.1.2.3"}), "");
  ax0.ip_sent = 5;
  ax0.frames_sent = 7;
  ax0.ip_received = 2;
  ax0.frames_received = 3;
  ax0.trace_flags = 0x11;
  ax0.last_sent = clock_seconds();
  iface& eth0 = attach("eth0", "Ethernet");
  ax0.forward = &eth0;
  pass_ms(65'000);
  // Both idle times are worked out from the clock, so the expected text does not depend on how
  // long it has run. Nothing sets the time of the last receipt, so that idle time counts from the
  // clock's zero.
  const std::string idle = format_duration(static_cast<int32_t>(clock_seconds() - ax0.last_sent));
  const std::string never = format_duration(static_cast<int32_t>(clock_seconds()));
  EXPECT_EQ(ifconfig({"ax0"}),
            "ax0        IP addr 44.1.2.3 MTU 256 Link encap AX25\n"
            "           Link addr N0CALL-3\n"
            "           trace 0x11 netmask 0x00000000\n"
            "           sent: ip 5 tot 7 idle " +
                idle +
                "\n"
                "           recv: ip 2 tot 3 idle " +
                never +
                "\n"
                "           output forward to eth0\n");
  EXPECT_THAT(ifconfig({"loopback"}),
              testing::StartsWith("loopback   IP addr 127.0.0.1 MTU 65535 Link encap None\n"));

  // No encapsulation was ever chosen here, which must print "not set" and not "None", the name of
  // a real type.
  Owned<iface> bare = iface_new();
  bare->name = "bare";
  iface_attach(std::move(bare));
  EXPECT_THAT(ifconfig({"bare"}),
              testing::StartsWith("bare       IP addr 0.0.0.0 MTU 0 Link encap not set\n"));
}

// The cases build on each other and must keep their order: the first renames ax0 to radio, so the
// third finds no ax0. An unknown interface or a lone keyword gives -1, while a value that is
// refused prints its message, gives 0 and leaves the setting as it was. A single word left over
// after a complete pair is ignored without a message.
TEST_F(Interfaces, PairsApplyInOrderWithTheirMessages) {
  iface& ax0 = attach("ax0");
  struct Case {
    std::vector<std::string> words;
    std::string output;
    int result;
  };
  const Case cases[] = {
      {{"ax0", "mtu", "512", "name", "radio"}, "", 0},
      {{"radio", "mtu"}, "Argument missing\n", -1},
      {{"ax0"}, "Interface ax0 unknown\n", -1},
      {{"radio", "encapsulation", "e"}, "", 0},
      {{"radio", "encapsulation", "ppp"}, "Encap mode ppp unknown\n", 0},
      {{"radio", "ipaddress", "no.such.host"}, "Unknown host no.such.host\n", 0},
      {{"radio", "linkaddress", "n0call"}, "Can't set link address\n", 0},
      {{"radio", "mtu", "300", "trailing"}, "", 0},
  };
  for (const Case& c : cases) {
    // The label is the second word, or the first when there is just one, since 1 % 1 is 0.
    EXPECT_EQ(ifconfig(c.words), c.output) << c.words[1 % c.words.size()];
    EXPECT_EQ(result, c.result) << c.words[1 % c.words.size()];
  }
  EXPECT_EQ(ax0.name, "radio");
  EXPECT_EQ(ax0.mtu, 300);
  EXPECT_STREQ(ax0.type->name, "Ethernet");
  EXPECT_EQ(ax0.link_class, LinkClass::ethernet);
  EXPECT_EQ(ax0.address, 0u);
  // A keyword that does not exist is answered with text that names the real ones.
  EXPECT_THAT(ifconfig({"radio", "bogus", "1"}), HasSubstr("broadcast"));

  // An empty name is "None", which has no send routine; the router then drops what would go out.
  EXPECT_EQ(set_encapsulation(ax0, ""), 0);
  EXPECT_STREQ(ax0.type->name, "None");
  EXPECT_EQ(ax0.send, nullptr);
}

TEST_F(Interfaces, ALinkAddressThatDoesNotParseLeavesTheOldOne) {
  iface& ax0 = attach("ax0");
  EXPECT_EQ(ifconfig({"ax0", "linkaddress", "n0call-3"}), "");
  const std::vector<uint8_t> good = ax0.hardware_address;
  ASSERT_EQ(good.size(), 7u);
  // AX.25 shifts each character left by one bit, so 'N' is stored as 0x9c. The last byte carries
  // the SSID: 0x60 | 3 << 1 | 1 is 0x67.
  EXPECT_EQ(good[0], 'N' << 1);
  EXPECT_EQ(good[6], 0x60 | 3 << 1 | 1);
  // A callsign has at most six characters and an SSID runs from 0 to 15, so each of these breaks
  // one limit.
  for (const char* bad : {"toolongcall", "n0call-16", "n0call--1"}) {
    ifconfig({"ax0", "linkaddress", bad});
    EXPECT_EQ(ax0.hardware_address, good) << bad;
  }

  // A type of another address length leaves the address alone, but does not read it as its own.
  EXPECT_EQ(ifconfig({"ax0", "encapsulation", "Ethernet"}), "");
  EXPECT_EQ(ax0.hardware_address, good);
  EXPECT_TRUE(iface_link_address(ax0).empty());
  EXPECT_THAT(ifconfig({"ax0"}), testing::Not(HasSubstr("Link addr")));
  // Going back to AX.25 makes the address readable again, which shows that the seven bytes were
  // kept and not cleared.
  ifconfig({"ax0", "encapsulation", "ax"});
  EXPECT_THAT(ifconfig({"ax0"}), HasSubstr("Link addr N0CALL-3\n"));
}

TEST_F(Interfaces, NetmaskAndBroadcastMoveTheirRoutes) {
  attach("eth0", "Ethernet");
  iface& ax0 = attach("ax0");
  insert_route(0, 0, 0x2c000001, find_iface_by_name("eth0"), 1, 0, route_private::no);
  ifconfig({"ax0", "ipaddress", "44.1.2.3", "netmask", "ffff0000"});
  // The first mask of an interface replaces nothing, least of all the default route.
  EXPECT_EQ(routes(), "44.1.0.0/16 ax0 0;0.0.0.0/0 eth0 1;");
  ifconfig({"ax0", "netmask", "0xffffff00"});
  EXPECT_EQ(routes(), "44.1.2.0/24 ax0 0;0.0.0.0/0 eth0 1;");
  EXPECT_EQ(ax0.netmask, 0xffffff00u);

  ifconfig({"ax0", "broadcast", "44.1.2.255"});
  // A broadcast address gets a private route of 32 bits, and setting another one removes the route
  // of the old.
  EXPECT_THAT(routes(), HasSubstr("44.1.2.255/32 ax0 1 p;"));
  ifconfig({"ax0", "broadcast", "44.1.255.255"});
  EXPECT_THAT(routes(), testing::Not(HasSubstr("44.1.2.255/32")));
  EXPECT_THAT(routes(), HasSubstr("44.1.255.255/32 ax0 1 p;"));
  EXPECT_EQ(ax0.broadcast, 0x2c01ffffu);

  struct Mask {
    uint32_t mask;
    int bits;
  };
  // Counting stops at the first zero bit from the top, so 0xff00ff00 gives 8 although sixteen bits
  // are set.
  for (const Mask m : {Mask{0xffffff00, 24}, {0xff00ff00, 8}, {0, 0}, {0xffffffff, 32}}) {
    EXPECT_EQ(netmask_bit_count(m.mask), m.bits) << m.mask;
  }
}

TEST_F(Interfaces, ANetmaskReplacesOnlyANetworkRouteOfItsOwnInterface) {
  attach("eth0", "Ethernet");
  attach("ax0");
  attach("ax1");
  insert_route(0, 0, 0x2c000001, find_iface_by_name("eth0"), 1, 0, route_private::yes);
  // A mask without leading ones has no network route: the one "of" it is the default route.
  ifconfig({"ax0", "ipaddress", "44.1.2.3", "netmask", "7fffffff"});
  ifconfig({"ax0", "netmask", "ffff0000"});
  EXPECT_EQ(routes(), "44.1.0.0/16 ax0 0;0.0.0.0/0 eth0 1 p;");
  // Another interface has taken the route of that network since.
  ifconfig({"ax1", "ipaddress", "44.1.9.9", "netmask", "ffff0000"});
  ifconfig({"ax0", "netmask", "ffffff00"});
  EXPECT_EQ(routes(), "44.1.2.0/24 ax0 0;44.1.0.0/16 ax1 0;0.0.0.0/0 eth0 1 p;");
}

TEST_F(Interfaces, ForwardingGoesOnlyToAnotherKnownInterface) {
  iface& ax0 = attach("ax0");
  iface& eth0 = attach("eth0", "Ethernet");
  ifconfig({"ax0", "forward", "eth0"});
  EXPECT_EQ(ax0.forward, &eth0);
  ifconfig({"ax0", "forward", "ax0"});
  EXPECT_EQ(ax0.forward, nullptr);
  // Forwarding is set again first, so that the unknown name has something to clear.
  ifconfig({"ax0", "forward", "eth0"});
  ifconfig({"ax0", "forward", "nowhere"});
  EXPECT_EQ(ax0.forward, nullptr);
}

int frames_out = 0;

TEST_F(Interfaces, AnAddressOfAnotherTypeIsNeitherShownNorSentFrom) {
  iface& ax0 = attach("ax0");
  EXPECT_EQ(ifconfig({"ax0", "linkaddress", "n0call", "encapsulation", "e", "ipaddress", "10.0.0.1"}), "");
  // The running count doubles as the return value, so the first frame that gets out makes
  // ether_send return 1 further down.
  ax0.raw_output = [](iface&, Packet) { return ++frames_out; };
  EXPECT_THAT(ifconfig({"ax0"}), testing::Not(HasSubstr("Link addr")));

  // A callsign read as a hardware address would send from its first six bytes.
  const uint8_t station[] = {2, 0, 0, 0, 0, 1};
  // With the station's address already known, ether_send cannot fail for want of an ARP answer;
  // the -1 comes from the sender's own address.
  add_arp_entry(0x0a000002, arp_hardware::ethernet, station, false, 0);
  EXPECT_EQ(ether_send(buf_from_data(bytes_of("datagram")), ax0, 0x0a000002, 0, 0, 0, 0), -1);
  send_arp_request(ax0, arp_hardware::ethernet, 0x0a000003);
  EXPECT_EQ(frames_out, 0);

  // Six bytes fit the Ethernet type, and the very same call now goes through.
  ax0.hardware_address = {2, 0, 0, 0, 0, 9};
  EXPECT_EQ(ether_send(buf_from_data(bytes_of("datagram")), ax0, 0x0a000002, 0, 0, 0, 0), 1);
  EXPECT_THAT(ifconfig({"ax0"}), HasSubstr("Link addr 02:00:00:00:00:09"));
}

// Serves twice: as the count of stop calls, and as the address of an event that the test never
// signals, so the two processes can end just through the detach.
int stops = 0;

TEST_F(Interfaces, AfterADetachNothingRefersToTheInterface) {
  iface& eth0 = attach("eth0", "Ethernet");
  iface& ax0 = attach("ax0");
  ax0.stop = [](iface&) { return ++stops; };
  ax0.receive_process = proc_create("ax0 rx", 512, [] { proc_wait_event(&stops); });
  ax0.transmit_process = proc_create("ax0 tx", 512, [] { proc_wait_event(&stops); });
  // Weak references show whether a record is gone without keeping it alive; an owning one would
  // hide a leak.
  const Weak<process_record> receiver = ax0.receive_process;
  const Weak<process_record> transmitter = ax0.transmit_process;
  // Lets both processes reach their waits, so the detach meets them blocked and not merely
  // created.
  settle();
  eth0.forward = &ax0;
  ifconfig({"ax0", "ipaddress", "44.1.2.3", "netmask", "ffffff00", "broadcast", "44.1.2.255"});
  insert_route(0, 0, 0x2c010201, &ax0, 1, 0, route_private::no);
  insert_route(0x2d000000, 8, 0x2c010201, &ax0, 1, 0, route_private::yes);
  insert_route(0x0a000000, 8, 0, &eth0, 1, 0, route_private::no);
  const Weak<iface> gone = &ax0;

  // Packets of it still queued for the network process go with it; others stay.
  enqueue_received(&ax0, LinkClass::ax25, buf_from_data(bytes_of("frame")));
  enqueue_received(&eth0, LinkClass::ethernet, buf_from_data(bytes_of("frame")));
  EXPECT_EQ(received_queue_length(), 2u);

  EXPECT_EQ(run(detach_command, {"detach", "ax0"}), "");
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(gone);
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(receiver);
  EXPECT_FALSE(transmitter);
  EXPECT_EQ(eth0.forward, nullptr);
  EXPECT_EQ(routes(), "10.0.0.0/8 eth0 1;");
  EXPECT_EQ(received_queue_length(), 1u);
  EXPECT_EQ(names(), (std::vector<std::string>{"eth0", "loopback", "encap"}));

  EXPECT_EQ(run(detach_command, {"detach", "ax0"}), "Interface ax0 unknown\n");
  EXPECT_EQ(result, 1);
  for (const char* fixed : {"loopback", "encap"}) {
    EXPECT_EQ(run(detach_command, {"detach", fixed}), "Can't detach loopback interface\n");
    // Refusing a fixed interface prints a message but gives status 0, unlike the 1 for an unknown
    // name.
    EXPECT_EQ(result, 0);
  }

  // At the end every interface goes but the two that always stay.
  attach("ax1");
  iface_detach_all();
  EXPECT_EQ(names(), (std::vector<std::string>{"loopback", "encap"}));
}

}  // namespace
}  // namespace mirt
