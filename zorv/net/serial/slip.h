#pragma once

#include <array>
#include <optional>
#include <string>

#include "zorv/kernel/iface/iface.h"
#include "zorv/net/serial/kiss.h"
#include "zorv/net/serial/slip_framing.h"

/// Serial lines that carry SLIP frames: IP datagrams, or KISS frames for a TNC.
namespace zorv {

struct vj_state;

/// One of five slots. An interface on the line has the slot's number as its `xdev`.
struct slip_device {
  struct iface* iface = nullptr;           ///< null while the slot is free
  LinkClass link_class = LinkClass::none;  ///< of its frames: SLIP or KISS
  SlipDecoder decoder;
  Owned<vj_state> vj;                                  ///< null unless TCP/IP headers are compressed
  std::array<struct iface*, kiss_port_count> ports{};  ///< on a KISS line; the first is `iface`
};

std::optional<int> slip_free_slot();

/// Puts an interface on a free slot, and starts the line's receive process. Never waits.
slip_device& slip_device_start(int slot, iface& owner, LinkClass link_class);

/// The line that the interface owns or is a KISS port of; null for any other, whatever its `xdev` says.
slip_device* slip_device_of(const iface& member);

/// The send routine of the SLIP encapsulation.
int slip_send_ip(iface& via, Packet datagram, uint32_t gateway, uint8_t tos);

/// Traces, counts, encodes and queues a frame on the line that the interface owns. Never waits.
int slip_raw_send(iface& via, Packet frame);

std::string slip_show_status(const iface& self);

}  // namespace zorv
