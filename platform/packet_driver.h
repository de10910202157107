#pragma once

#include <cstdint>
#include <functional>
#include <span>

/// The packet drivers that PC_PACKET_<vector> loads, with their calls as plain functions.
namespace pc {

struct PacketDriver;

/// The driver at a software interrupt, or null. Drivers stay for the whole run.
PacketDriver* packet_driver_at(unsigned vector);

enum class PacketClass : uint8_t { ethernet = 1, slip = 6, ax25 = 9, kiss = 10, slfp = 15 };

enum class PacketError : uint8_t {
  none = 0,
  bad_handle = 1,
  no_class = 2,
  no_type = 3,
  no_number = 4,
  bad_mode = 8,
  no_space = 9,
  type_in_use = 10,
  bad_command = 11,
  cannot_send = 12,
};

template <typename T>
struct PacketResult {
  T value{};
  PacketError error = PacketError::none;

  explicit operator bool() const { return error == PacketError::none; }
};

/// Names one registration. Never 0 and never `no_packet_handle`.
using PacketHandle = uint16_t;
constexpr PacketHandle no_packet_handle = 0xFFFF;
constexpr uint16_t any_driver_type = 0xFFFF;

/// The functionality bit of a driver that has receive modes and statistics.
constexpr uint8_t extended_functions = 2;

struct PacketDriverInfo {
  PacketClass link_class{};
  uint16_t type = 0;
  uint8_t number = 0;
  uint8_t functionality = 0;
};

struct PacketStatistics {
  uint32_t packets_in = 0;
  uint32_t packets_out = 0;
  uint32_t bytes_in = 0;
  uint32_t bytes_out = 0;
  uint32_t errors_in = 0;
  uint32_t errors_out = 0;
  uint32_t packets_lost = 0;
};

/// The receive upcall. All three run as an interrupt handler does.
struct PacketReceiver {
  /// While this is false, frames wait in the host instead of being lost.
  std::function<bool()> ready;
  /// Room for a frame of that length, or null to drop it.
  std::function<uint8_t*(size_t length)> request;
  /// The frame has been copied there.
  std::function<void()> complete;
};

/// Takes `no_packet_handle` too.
PacketResult<PacketDriverInfo> driver_info(PacketDriver& driver, PacketHandle handle);

/// Registers for the frames whose type field begins with `packet_type`; an empty one takes them all.
PacketResult<PacketHandle> access_type(PacketDriver& driver, PacketClass link_class, uint16_t type,
                                       uint8_t number, std::span<const uint8_t> packet_type,
                                       PacketReceiver receiver);
PacketError release_type(PacketDriver& driver, PacketHandle handle);

/// Never blocks: a frame that the host does not take is lost. The first frame after the program waited
/// for the host goes at once, and its failure is told; the others queue, as in a card's transmit buffer,
/// and go out together at the next interrupt, in order, so that a stream leaves in bursts. One of those
/// that the host refuses counts only in `errors_out`.
PacketError send_pkt(PacketDriver& driver, std::span<const uint8_t> frame);

/// The same, for a frame that lies in pieces: they are joined on the way.
PacketError send_pkt(PacketDriver& driver, std::span<const std::span<const uint8_t>> pieces);

/// Function 0x80 of KISS drivers: the TNC's full duplex on or off, as the KISS frame {5, 0 or 1} on the
/// wire. Drivers of other classes refuse it with `bad_command`.
PacketError driver_control(PacketDriver& driver, bool full_duplex);

/// Six bytes on Ethernet. On SLFP it is an IP address in network order, that of the wire's local end.
PacketError get_address(PacketDriver& driver, PacketHandle handle, std::span<uint8_t> address);

/// 1 off, 2 frames for this station, 3 and broadcasts (the default), 4 and listed multicasts (none is),
/// 5 and all multicasts, 6 everything.
PacketError set_rcv_mode(PacketDriver& driver, PacketHandle handle, int mode);
PacketResult<int> get_rcv_mode(PacketDriver& driver, PacketHandle handle);

PacketResult<PacketStatistics> get_statistics(PacketDriver& driver, PacketHandle handle);

}  // namespace pc
