#pragma once

#include <array>
#include <cstdint>

#include "mirt/kernel/core/packet.h"
#include "mirt/kernel/iface/iface.h"

/// The framing of a serial line: frames between FENDs, with FEND and FESC in them escaped. A KISS TNC
/// puts a type byte in front of each, whose high nibble names one of its 16 radio ports and whose low
/// nibble the command: 0 is an AX.25 frame, the others set the TNC's parameters.
namespace mirt {

struct iface;

constexpr uint8_t fend = 0xC0;
constexpr uint8_t fesc = 0xDB;
constexpr uint8_t tfend = 0xDC;
constexpr uint8_t tfesc = 0xDD;

constexpr int slip_device_count = 5;
constexpr int kiss_port_count = 16;

struct slip_device {
  iface* interface = nullptr;  ///< the line's own interface, KISS port 0; null while the slot is free
  bool escaped = false;        ///< the last byte was FESC
  bool discarding = false;     ///< the frame is too long or lost a byte, and is dropped at its FEND
  Packet frame;                ///< as far as it has come
  uint16_t bad_escapes = 0;    ///< FESC followed by anything but TFEND or TFESC
  LinkClass receive_class = LinkClass::ip;
  int (*send)(int port, Packet packet) = nullptr;
  /// For a line whose driver does the framing (a packet driver of the KISS class): takes the frame with
  /// its type byte. A line with neither routine drops what its further ports send.
  int (*send_unframed)(iface& line, Packet frame) = nullptr;
  int (*read)(int port) = nullptr;
  std::array<iface*, kiss_port_count> kiss_port_slots{};  ///< the interface of each port; 0 is `interface`
};

extern std::array<slip_device, slip_device_count> slip_devices;

/// The slot of the line that the interface is, or is a KISS port of; null for any other.
slip_device* slip_device_of(const iface& member);

/// Frees the slot of the line whose own interface this is, with its KISS port slots and a half frame.
void slip_device_release(const iface& line);

/// The packet framed, in one new buffer; false when memory is short. The packet is used up.
Packet slip_frame_encode(Packet packet);

/// The send routine of mirt4's SLIP lines: the datagram goes framed, as it is.
int slip_send_ip(Packet datagram, iface& via, uint32_t gateway, int precedence, int delay, int throughput,
                 int reliability);

/// Traces and counts a frame on the line, and queues it framed for the line's port, or hands it to a
/// driver that frames it. Never waits.
int slip_raw_send(iface& via, Packet packet);

/// Takes one byte from the line, and returns the frame that it ends, if any.
Packet slip_byte_decode(int slot, uint8_t byte);

/// The body of "asy rx": frames from the line to the network process.
void slip_receive(int slot);

}  // namespace mirt
