#include "platform/packet_driver.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "platform/clock.h"
#include "platform/processor.h"
#include "platform/wiring.h"
#include "tests/unit/udp_wire.h"

namespace pc {
namespace {

constexpr unsigned vector = 0x60;

using Frames = std::vector<std::vector<uint8_t>>;

/// A driver on a UDP wire, and the wire's far end, on the manual clock.
struct Peer {
  UdpWire wire{"PC_PACKET_60", "slip"};
  PacketDriver* driver = nullptr;

  Peer() {
    use_manual_clock(0);
    wire_packet_drivers();
    driver = packet_driver_at(vector);
  }

  /// The frames that have come, in order.
  Frames frames() const { return wire.received(); }
};

std::vector<uint8_t> frame_of(uint8_t first, size_t length) {
  std::vector<uint8_t> bytes(length);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

TEST(PacketDriver, AFrameAfterAWaitGoesAtOnceAndTheRestGoTogetherAtTheNextInterrupt) {
  Peer peer;
  ASSERT_NE(peer.driver, nullptr);
  idle();  // nothing to do, so the program waits for the host

  const auto first = frame_of(1, 10), second = frame_of(2, 20), third = frame_of(3, 30);
  EXPECT_EQ(send_pkt(*peer.driver, first), PacketError::none);
  EXPECT_EQ(peer.frames(), Frames{first});
  EXPECT_EQ(send_pkt(*peer.driver, second), PacketError::none);
  EXPECT_EQ(send_pkt(*peer.driver, third), PacketError::none);
  EXPECT_TRUE(peer.frames().empty());

  // Once a frame has gone, the next interrupt looks for the answer at once, without a wait: the stream
  // goes on in bursts.
  idle();
  EXPECT_EQ(peer.frames(), (Frames{second, third}));
  EXPECT_EQ(send_pkt(*peer.driver, first), PacketError::none);
  EXPECT_TRUE(peer.frames().empty());
  idle();
  EXPECT_EQ(peer.frames(), Frames{first});
  EXPECT_EQ(get_statistics(*peer.driver, no_packet_handle).value.packets_out, 4u);
}

TEST(PacketDriver, AFrameInMorePiecesThanTheHostTakesAtOnceGoesWhole) {
  Peer peer;
  ASSERT_NE(peer.driver, nullptr);
  const auto whole = frame_of(0, 100);
  std::vector<std::span<const uint8_t>> pieces;
  for (size_t at = 0; at < whole.size(); at += 4) pieces.push_back(std::span(whole).subspan(at, 4));

  for (int round = 0; round < 2; ++round) {
    idle();
    EXPECT_EQ(send_pkt(*peer.driver, pieces), PacketError::none);
    EXPECT_EQ(send_pkt(*peer.driver, pieces), PacketError::none);
    idle();
    EXPECT_EQ(peer.frames(), (Frames{whole, whole})) << round;
  }
}

}  // namespace
}  // namespace pc
