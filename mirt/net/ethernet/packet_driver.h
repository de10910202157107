#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "mirt/kernel/command/command.h"
#include "mirt/kernel/core/packet.h"
#include "mirt/kernel/iface/iface.h"
#include "platform/packet_driver.h"

/// Network cards and modems behind the PC's packet drivers: each attached driver is one interface.
namespace mirt {

struct packet_driver_slot {
  LinkClass link_class = LinkClass::ip;
  uint16_t vector = 0;  ///< the driver's software interrupt
  /// On Ethernet those of IP, ARP and RARP; otherwise only the first, for every frame.
  std::array<pc::PacketHandle, 3> handles{pc::no_packet_handle, pc::no_packet_handle, pc::no_packet_handle};
  Packet pending;  ///< between the two calls of the receive upcall
  pc::PacketDriver* driver = nullptr;
  iface* interface = nullptr;  ///< null while the slot is free
};

constexpr size_t packet_driver_slots = 3;
extern std::array<packet_driver_slot, packet_driver_slots> packet_drivers;

/// The error of the last call that failed.
extern unsigned packet_driver_error;

// The driver's calls that the attach makes. Each failure gives -1 and keeps the driver's error code.

/// The driver's own class, or else the one that the probe finds; 0 when neither answers.
LinkClass packet_driver_class(size_t index);

/// The card's own address, into `address`.
int packet_driver_get_address(const packet_driver_slot& slot, std::span<uint8_t> address);

/// The handles of the types that the slot's class registers for: -1, when the driver refuses one; what
/// was taken is given back by the caller.
int packet_driver_take_handles(size_t index);

/// Gives the slot's handles back: -1 when the driver refused any of them.
int packet_driver_release_handles(packet_driver_slot& slot);

/// A further KISS port of a KISS driver's line: the frame already has its port's type byte, and the
/// driver does the framing.
int packet_driver_send_kiss_port(iface& line, Packet frame);

/// The receive upcall of a slot, at interrupt time. The first call gives the frame's length and gets room
/// for it behind the header of the received-packet queue, or null to drop it; the second, without a
/// length, queues the frame copied there.
uint8_t* packet_driver_upcall(size_t slot_number, std::optional<size_t> length);

/// The interface's raw output: pads Ethernet frames to 60 bytes. The frame is taken; -1 when it could
/// not be made ready.
int packet_driver_send(iface& via, Packet frame);

/// The stop routine, at detach: the handles go back and the slot is free.
int packet_driver_stop(iface& self);

/// The `param` hook: only the KISS command 5 (full duplex, "0" off, else on) reaches the driver, and
/// only a KISS driver takes it. 0, or -1.
int packet_driver_control(iface& self, Args argv);

/// Around a DOS shell: no frame comes while another program runs.
void packet_driver_suspend_all();
void packet_driver_resume_all();

}  // namespace mirt
