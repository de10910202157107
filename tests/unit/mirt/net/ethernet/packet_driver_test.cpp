/*
 * Attaches packet drivers by command line to wires that the test holds and looks at the link
 * classes, the bookkeeping and the frames on the wires. run() gives a line to the main command
 * table and returns what it printed; frames sent on a wire are handled once pass_ms lets time go
 * by, and the answers are then read from the same wire. The tables packet_drivers and slip_devices
 * are global, so the order of the attach commands decides which slot a check looks at.
 */
#include "mirt/net/ethernet/packet_driver.h"

#include <string>
#include <vector>

#include "mirt/kernel/command/top_level.h"
#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/iface/dispatch.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/kiss/framing.h"
#include "platform/wiring.h"
#include "tests/unit/mirt/net/ax25/ax25_fixture.h"
#include "tests/unit/udp_wire.h"

namespace mirt {
namespace {

using Frame = std::vector<uint8_t>;

/// A KISS driver at 60, an AX.25 one at 61 and an Ethernet one at 62, each on a wire that the test holds.
class PacketDriverTest : public KernelTest {
 protected:
  // The wires are members and so exist before this body wires up the drivers; the destructor's
  // body in turn detaches the interfaces while the wires are still there.
  PacketDriverTest() {
    start_up_flag = false;
    pc::wire_packet_drivers();
    proc_create("network", 4096, network_process);
  }
  ~PacketDriverTest() override { iface_detach_all(); }

  std::string run(const std::string& line, int expected = 0) {
    EXPECT_EQ(command_parse(main_commands, line, static_cast<session_entry*>(nullptr)), expected) << line;
    return take_output();
  }

  static int records_in_use() {
    int count = 0;
    for (const slip_device& device : slip_devices) count += device.interface ? 1 : 0;
    return count;
  }

  /// The frames that came on a wire, described; a KISS driver's with their type byte apart.
  static std::vector<std::string> frames_on(const UdpWire& wire, bool kiss) {
    pass_ms(200);
    std::vector<std::string> described;
    for (Frame frame : wire.received()) {
      std::string type;
      if (kiss) {
        // Printed in decimal, so a type byte of 0x20 appears as 32.
        type = std::to_string(frame.at(0)) + ":";
        frame.erase(frame.begin());
      }
      described.push_back(type + describe(frame));
    }
    return described;
  }

  UdpWire kiss_wire{"PC_PACKET_60", "kiss"};
  UdpWire ax25_wire{"PC_PACKET_61", "ax25"};
  UdpWire ether_wire{"PC_PACKET_62", "ethernet"};
};

TEST_F(PacketDriverTest, RadioDriversBecomeAx25InterfacesAndGiveEverythingBack) {
  // Even an Ethernet driver is refused as long as no call is set.
  EXPECT_EQ(run("attach packet 62 eth0 5 1500 10.0.0.1", -1), "Mycall not set\n");
  run("ax25 mycall N0AAA");
  EXPECT_EQ(run("attach packet 60 kp0 5 256"), "");
  EXPECT_EQ(run("attach packet 61 ap0 5 256"), "");
  for (const char* name : {"kp0", "ap0"}) {
    const iface& line = *find_iface_by_name(name);
    EXPECT_STREQ(line.type->name, "AX25");
    EXPECT_EQ(line.hardware_address, Frame(ax25_mycall.begin(), ax25_mycall.end()));
    EXPECT_TRUE(line.ax25 && line.heard);
    EXPECT_EQ(slip_device_of(line)->interface, &line);
  }
  EXPECT_EQ(packet_drivers[0].link_class, LinkClass::kiss);
  EXPECT_EQ(packet_drivers[1].link_class, LinkClass::ax25);
  EXPECT_EQ(find_iface_by_name("kp0")->link_class, LinkClass::kiss);
  EXPECT_EQ(find_iface_by_name("ap0")->link_class, LinkClass::ax25);

  // A refused registration, and a full table of packet drivers, leave no slot, record or interface.
  EXPECT_EQ(run("attach packet 60 kp9 5 256", -1), "kp9: access_type error code 10\n");
  EXPECT_EQ(run("attach packet 62 eth0 5 1500 10.0.0.1"), "");
  EXPECT_EQ(run("attach packet 62 eth1 5 1500 10.0.0.1", -1), "Max 3 packet drivers\n");
  EXPECT_EQ(find_iface_by_name("kp9"), nullptr);
  // kp0 and ap0 hold one record each; eth0 takes none.
  EXPECT_EQ(records_in_use(), 2);

  // Detaching gives the KISS record back, however often.
  for (int round = 0; round < 6; ++round) {
    // ap0 keeps one of the five records, so a record lost in each round would leave none before
    // the six rounds are over.
    run("detach kp0");
    EXPECT_EQ(records_in_use(), 1);
    EXPECT_EQ(run("attach packet 60 kp0 5 256"), "") << round;
  }
  EXPECT_EQ(records_in_use(), 2);

  // With every record taken by serial lines, the driver is refused and its slot stays free.
  run("detach kp0");
  // The loopback interface stands in as the owner of the free records; the loop at the end clears
  // just those, so ap0 keeps its own for the detach in the destructor.
  for (slip_device& device : slip_devices) {
    if (!device.interface) device.interface = &loopback_iface();
  }
  EXPECT_EQ(run("attach packet 60 kp0 5 256", -1), "Max 5 slip/asy/nrs devices\n");
  EXPECT_EQ(packet_drivers[0].interface, nullptr);
  for (slip_device& device : slip_devices) {
    if (device.interface == &loopback_iface()) device = {};
  }
}

TEST_F(PacketDriverTest, KissFramesGoWithTheirPortsTypeByteAndAx25FramesBare) {
  run("ax25 mycall N0AAA");
  run("attach packet 60 kp0 5 256");
  run("attach kiss kp0 2 kp2");
  run("attach packet 61 ap0 5 256");
  run("attach kiss ap0 3 ap3");

  // A SABM is answered on the port that it came in on.
  const TestFrame sabm{.path = "N0BBB>N0AAA", .control = 0x3F};
  Frame on_port_0 = sabm.bytes();
  // The high four bits of a KISS type byte are the port and the low four the command, with 0 for
  // data: 0x00 is data on port 0, and 0x20 below is data on port 2.
  on_port_0.insert(on_port_0.begin(), 0x00);
  kiss_wire.send(on_port_0);
  EXPECT_EQ(frames_on(kiss_wire, true), std::vector<std::string>{"0:N0AAA>N0BBB UA r+"});
  Frame on_port_2 = sabm.bytes();
  on_port_2.insert(on_port_2.begin(), 0x20);
  kiss_wire.send(on_port_2);
  EXPECT_EQ(frames_on(kiss_wire, true), std::vector<std::string>{"32:N0AAA>N0BBB UA r+"});
  ax25_wire.send(sabm.bytes());
  EXPECT_EQ(frames_on(ax25_wire, false), std::vector<std::string>{"N0AAA>N0BBB UA r+"});

  // Parameters: the driver's own duplex call, and a further port's frames through the driver.
  run("param kp0 5 1");
  run("param kp2 1 50");
  pass_ms(200);
  // Command 5 on port 0 gives 5; command 1 on port 2 gives 2 * 16 + 1 = 0x21.
  EXPECT_EQ(kiss_wire.received(), (std::vector<Frame>{{5, 1}, {0x21, 50}}));
  run("param ap0 5 1", -1);
  run("param ap3 1 50", -1);
  pass_ms(200);
  EXPECT_TRUE(ax25_wire.received().empty());
}

TEST_F(PacketDriverTest, AnEthernetDriverHearsNothingAroundAShellAndAllAgainAfter) {
  run("ax25 mycall N0AAA");
  run("attach packet 62 eth0 5 1500 10.0.0.1");
  const Frame peer{0x02, 0, 0, 0, 0, 7};
  // Who has 10.0.0.1, from 10.0.0.7.
  Frame request(6, 0xFF);
  request.insert(request.end(), peer.begin(), peer.end());
  // ARP's EtherType 0x0806, then hardware type 1, protocol 0x0800, address lengths 6 and 4 and
  // operation 1, a request.
  for (const int byte : {0x08, 0x06, 0, 1, 0x08, 0, 6, 4, 0, 1})
    request.push_back(static_cast<uint8_t>(byte));
  request.insert(request.end(), peer.begin(), peer.end());
  for (const int byte : {10, 0, 0, 7, 0, 0, 0, 0, 0, 0, 10, 0, 0, 1})
    request.push_back(static_cast<uint8_t>(byte));

  packet_driver_suspend_all();
  for (const pc::PacketHandle handle : packet_drivers[0].handles) EXPECT_EQ(handle, pc::no_packet_handle);
  ether_wire.send(request);
  EXPECT_TRUE(frames_on(ether_wire, false).empty());

  packet_driver_resume_all();
  for (const pc::PacketHandle handle : packet_drivers[0].handles) EXPECT_NE(handle, pc::no_packet_handle);
  ether_wire.send(request);
  pass_ms(200);
  const auto out = ether_wire.received();
  // One answer for two requests: the one sent during the suspension is lost, not kept for later.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(Frame(out[0].begin(), out[0].begin() + 6), peer);
  // The ARP reply has 14 + 28 = 42 bytes and is padded to 60.
  EXPECT_EQ(out[0].size(), 60u);
}

}  // namespace
}  // namespace mirt
