#pragma once

#include <array>
#include <cstdint>

#include "platform/packet_driver.h"
#include "zorv/kernel/iface/iface.h"

/// Interfaces on a resident packet driver: Ethernet cards, and SLIP, AX.25, KISS and SLFP devices.
namespace zorv {

/// One of three slots. Its number is the interface's `dev`.
struct packet_driver {
  struct iface* iface = nullptr;  ///< null while the slot is free
  unsigned vector = 0;
  pc::PacketDriver* entry = nullptr;
  pc::PacketDriverInfo info;
  pc::PacketHandle handle = 0;      ///< for IP on Ethernet, else for all frames
  pc::PacketHandle arp_handle = 0;  ///< 0 for none
  uint32_t rx_failures = 0;
  uint32_t tx_failures = 0;
  Packet rx_buffer;  ///< only between the two calls of the receive upcall

  LinkClass link_class() const { return static_cast<LinkClass>(info.link_class); }
  bool is_extended() const { return info.functionality & pc::extended_functions; }
};
extern std::array<packet_driver, 3> packet_drivers;

/// Registers the slot's receive upcall for one EtherType, or for all frames.
pc::PacketResult<pc::PacketHandle> packet_driver_access(packet_driver& slot, std::optional<uint16_t> type);

/// Gives back the slot's handles, and frees it.
pc::PacketError packet_driver_release(packet_driver& slot);

/// The interface's `raw_output`, `ioctl` and `stop`. Only `packet_driver_control` may wait.
int packet_driver_send(iface& via, Packet frame);
int32_t packet_driver_control(iface& self, DriverParam parameter, std::optional<int32_t> value);
void packet_driver_stop(iface& self);

}  // namespace zorv
