#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

/// Inside the platform only: the host's end of a packet driver, a TAP device or a UDP socket.
namespace pc {

struct PacketWire {
  int descriptor = -1;
  sockaddr_in local{};
  std::optional<sockaddr_in> peer;  ///< only on UDP
};

/// These end the program with a wiring error that names the variable.
PacketWire open_tap_wire(const std::string& variable, const std::string& name);
PacketWire open_udp_wire(const std::string& variable, const std::string& local, const std::string& peer);

/// The most pieces of one frame that the host takes in one call.
constexpr size_t largest_piece_count = 16;

/// One frame, joined from its pieces by the host.
bool wire_send(const PacketWire& wire, std::span<const std::span<const uint8_t>> pieces);

/// The length of the frame that was read, or 0 for one that is not the peer's. Nothing if none waits.
std::optional<size_t> wire_receive(const PacketWire& wire, std::span<uint8_t> buffer);

}  // namespace pc
