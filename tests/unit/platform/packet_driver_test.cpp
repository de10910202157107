#include "platform/packet_driver.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "platform/clock.h"
#include "platform/processor.h"
#include "platform/wiring.h"

namespace pc {
namespace {

constexpr unsigned vector = 0x60;

using Frames = std::vector<std::vector<uint8_t>>;

/// A UDP socket on loopback, on a port of its own; it reads without waiting.
int bound_socket() {
  const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  const sockaddr_in own{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
  bind(socket, reinterpret_cast<const sockaddr*>(&own), sizeof own);
  return socket;
}

uint16_t port_of(int socket) {
  sockaddr_in own{};
  socklen_t size = sizeof own;
  getsockname(socket, reinterpret_cast<sockaddr*>(&own), &size);
  return ntohs(own.sin_port);
}

/// The far end of a driver on a UDP wire.
struct Peer {
  int socket = bound_socket();
  PacketDriver* driver = nullptr;

  Peer() {
    const int spare = bound_socket();
    const uint16_t driver_port = port_of(spare);
    close(spare);
    const std::string wiring =
        "slip udp 127.0.0.1:" + std::to_string(driver_port) + " 127.0.0.1:" + std::to_string(port_of(socket));
    setenv("PC_PACKET_60", wiring.c_str(), 1);
    use_manual_clock(0);
    wire_packet_drivers();
    driver = packet_driver_at(vector);
  }
  ~Peer() { close(socket); }

  /// The frames that have come, in order.
  Frames frames() const {
    Frames taken;
    std::array<uint8_t, 2048> room;
    for (ssize_t length; (length = recv(socket, room.data(), room.size(), 0)) >= 0;) {
      taken.emplace_back(room.begin(), room.begin() + length);
    }
    return taken;
  }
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
