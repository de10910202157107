/*
 * Exercises AX.25 frames carried inside IP datagrams: attaching such interfaces, the check
 * sequence, what is accepted on receipt and what may be sent. Incoming datagrams are handed
 * straight to axip_receive, and the heard list of the interface then shows whether a frame got as
 * far as AX.25. Because the frames pass through a queue served by the network process, a test has
 * to settle or pass time before it looks at that list.
 */
#include "mirt4/axip.h"

#include <string>

#include "mirt/kernel/command/top_level.h"
#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/iface/dispatch.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/net/ax25/address.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/ax25/heard.h"
#include "mirt/net/ip/ip.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

constexpr uint32_t partner = 0x0A000009;  // 10.0.0.9

// Builds the smallest useful frame: two addresses of 7 bytes, control, protocol id and one byte of
// text, 17 in all. On the air the destination comes before the source, hence the order {to, from}.
// Only the second address may carry the end mark, or the decoder would stop early or run on into
// the control byte.
std::vector<uint8_t> ui_frame(const char* from, const char* to) {
  std::vector<uint8_t> frame;
  for (const char* text : {to, from}) {
    std::array<uint8_t, 7> address{};
    EXPECT_EQ(ax25_text_to_addr(address, text), 0);
    ax25_addr_set_last(address.data(), false);
    frame.insert(frame.end(), address.begin(), address.end());
  }
  ax25_addr_set_high_bit(frame.data(), true);
  ax25_addr_set_last(frame.data() + ax25_address_length, true);
  frame.push_back(ax25_control_byte(Ax25Type::ui));
  frame.push_back(ax25_pid::text);
  frame.push_back('x');
  return frame;
}

// The check sequence goes low byte first: 0x906E is appended as 6E 90.
std::vector<uint8_t> with_fcs(std::vector<uint8_t> frame) {
  const uint16_t fcs = axip_fcs(frame);
  frame.push_back(static_cast<uint8_t>(fcs & 0xFF));
  frame.push_back(static_cast<uint8_t>(fcs >> 8));
  return frame;
}

class AxipTest : public KernelTest {
 protected:
  AxipTest() {
    // Without this process received frames would stay queued and no station would be heard.
    proc_create("network", 4096, network_process);
    ip_address = 0x0A000001;
    run("ax25 mycall MIRT");
  }
  ~AxipTest() override {
    // The interface list and ip_address are global, so what a test attached has to go before the
    // next one runs. The next pointer is read first because detaching takes the current entry out
    // of the list.
    for (iface* each = iface_list; each;) {
      iface* next = each->next;
      if (each->raw_output == axip_send) iface_detach(*each);
      each = next;
    }
    ip_address = 0;
  }

  std::string run(const std::string& line, int expected = 0) {
    EXPECT_EQ(command_parse(main_commands, line, static_cast<session_entry*>(nullptr)), expected) << line;
    return take_output();
  }

  // Skips the IP layer: the header holds just the fields set here, and the source is what picks
  // the partner.
  void receive(uint32_t source, const std::vector<uint8_t>& bytes) {
    ip_header ip;
    ip.source = source;
    ip.dest = ip_address;
    ip.protocol = ip_protocol::ax25_in_ip;
    axip_receive(nullptr, ip, buf_from_data(bytes), false);
  }

  static bool heard(iface& on, const char* text) {
    std::array<uint8_t, 7> address{};
    EXPECT_EQ(ax25_text_to_addr(address, text), 0);
    return ax25_heard_find(on, address.data()) != nullptr;
  }
};

TEST_F(AxipTest, TheCheckSequenceIsTheHdlcOne) {
  EXPECT_EQ(axip_fcs(bytes_of("123456789")), 0x906E);
  EXPECT_EQ(with_fcs({'1', '2', '3', '4', '5', '6', '7', '8', '9'}).back(), 0x90);
}

TEST_F(AxipTest, AttachMakesAnAx25InterfaceAndRefusesWhatDoesNotFit) {
  EXPECT_EQ(run("attach axip ax1 256", -1), "Usage: attach axip <label> <mtu> <remote_host>\n");
  EXPECT_EQ(run("attach axip ax1 256 10.0.0.9"), "");
  iface* const ax1 = find_iface_by_name("ax1");
  ASSERT_TRUE(ax1);
  EXPECT_STREQ(ax1->type->name, "AX25");
  EXPECT_EQ(ax1->mtu, 256);
  EXPECT_EQ(ax1->address, ip_address);
  EXPECT_EQ(ax1->hardware_address, std::vector<uint8_t>(ax25_mycall.begin(), ax25_mycall.end()));
  EXPECT_EQ(axip_slot[ax1->device], partner);
  EXPECT_EQ(axip_is_own_call(ax25_mycall.data()), 1);
  // A frame begins with its destination, so this tests OTHER, although the sender is the node's
  // own call.
  EXPECT_EQ(axip_is_own_call(ui_frame("MIRT", "OTHER").data()), 0);

  EXPECT_EQ(run("attach axip ax1 256 10.0.0.8", -1), "Interface ax1 already exists\n");
  EXPECT_EQ(run("attach axip ax2 256 no.such.host", -1), "Unknown host no.such.host\n");
  // With ax1 this makes ten interfaces. The refused attaches above must not have used up a slot,
  // or ax10 would already fail.
  for (int i = 2; i <= 10; ++i)
    run("attach axip ax" + std::to_string(i) + " 256 10.0.1." + std::to_string(i));
  EXPECT_EQ(run("attach axip ax11 256 10.0.0.11", -1), "Max 10 AXIP ifaces\n");
  // Detaching gives the slot back.
  run("detach ax5");
  EXPECT_EQ(run("attach axip ax11 256 10.0.0.11"), "");
}

TEST_F(AxipTest, OnlyAPartnersFramesWithTheirCheckSequenceGoToAx25) {
  run("attach axip ax1 256 10.0.0.9");
  iface& ax1 = *find_iface_by_name("ax1");
  receive(partner, with_fcs(ui_frame("PEER", "MIRT")));
  settle();
  EXPECT_TRUE(heard(ax1, "PEER"));
  EXPECT_EQ(ax1.frames_received, 1u);

  // Counted before the check, then dropped: a wrong check sequence, and what is too short to hold one.
  std::vector<uint8_t> bad = with_fcs(ui_frame("BAD", "MIRT"));
  bad.back() ^= 1;
  // Four datagrams: a flipped bit in the check sequence, nothing at all, a single byte, and a
  // correct check sequence over an empty frame. With the good one before them the counter reaches
  // 5.
  for (const auto& bytes : {bad, std::vector<uint8_t>{}, std::vector<uint8_t>{0x42}, with_fcs({})})
    receive(partner, bytes);
  settle();
  EXPECT_FALSE(heard(ax1, "BAD"));
  EXPECT_EQ(ax1.frames_received, 5u);
  // Another host is no partner.
  receive(partner + 1, with_fcs(ui_frame("OTHER", "MIRT")));
  settle();
  EXPECT_FALSE(heard(ax1, "OTHER"));
  EXPECT_EQ(ax1.frames_received, 5u);
}

TEST_F(AxipTest, WhatIsSentComesBackWhole) {
  // With the node as its own partner, a frame goes out through the router and comes back in.
  run("attach axip ax1 256 10.0.0.1");
  iface& ax1 = *find_iface_by_name("ax1");
  EXPECT_EQ(axip_send(ax1, buf_from_data(ui_frame("LOOP", "MIRT"))), 0);
  EXPECT_TRUE(pass_until([&] { return heard(ax1, "LOOP"); }));
}

TEST_F(AxipTest, AFrameIsNotSentWhenThePartnerIsReachedThroughAnAxipInterface) {
  run("attach axip ax1 256 10.0.0.9");
  run("attach axip ax2 256 10.0.0.8");
  iface& ax1 = *find_iface_by_name("ax1");
  // The host route that IP from the partner over the link itself leaves behind, or one that leads to the
  // other AXIP interface: each would wrap the frame in itself until the memory runs out.
  for (const char* line : {"route add 10.0.0.9/32 ax1", "route add 10.0.0.9/32 ax2"}) {
    run(line);
    EXPECT_EQ(axip_send(ax1, buf_from_data(ui_frame("MIRT", "PEER"))), -1) << line;
    settle();
  }
  run("route drop 10.0.0.9/32");
  // With the host route gone the same send succeeds, so the refusals above came from the route and
  // not from the frame or the partner.
  EXPECT_EQ(axip_send(ax1, buf_from_data(ui_frame("MIRT", "PEER"))), 0);
}

TEST_F(AxipTest, ASentFrameSetsTheIdleTimeThatIfconfigShows) {
  run("attach axip ax1 256 10.0.0.9");
  iface& ax1 = *find_iface_by_name("ax1");
  // Lets the idle time grow to 3 seconds, so that the zero below can only come from the send.
  pass_ms(3000);
  const std::vector<uint8_t> frame = ui_frame("MIRT", "PEER");
  ASSERT_EQ(ax25_send_ui_routed(ax1, Bytes(frame).first(7), Bytes(frame).subspan(7, 7), ax25_pid::text,
                                buf_from_data(bytes_of("x"))),
            0);
  EXPECT_EQ(ax1.last_sent, clock_seconds());
  // The send resets the idle time but leaves both totals at 0.
  EXPECT_NE(run("ifconfig ax1").find("sent: ip 0 tot 0 idle 0d:00h:00m:00s\n"), std::string::npos);
}

}  // namespace
}  // namespace mirt
