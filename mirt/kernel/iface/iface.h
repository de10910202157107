#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mirt/kernel/core/packet.h"
#include "mirt/kernel/core/weak.h"

/// Network interfaces: one record for each attachment of the node, on one list. Attaching puts a new
/// one at the front, so the list ends with the two that exist from start-up, "loopback" and "encap".
///
/// The operator can detach an interface during any wait: whoever holds one across a wait holds it in a
/// `Weak`.
namespace mirt {

struct iface;

/// Sends an IP datagram to the next hop, with the link's view of its type of service. Returns 0 or -1,
/// and may yield.
using SendRoutine = int (*)(Packet datagram, iface& via, uint32_t gateway, int precedence, int delay,
                            int throughput, int reliability);

struct iface {
  iface* next = nullptr;
  std::string name;
  uint16_t link_class = 0;  ///< of its received packets, which picks their input routine and dumper
  uint32_t address = 0;     ///< host order
  uint32_t broadcast = 0;
  uint32_t netmask = 0;
  SendRoutine send = nullptr;
  uint16_t mtu = 0;
  uint16_t device = 0;       ///< the driver's unit
  iface* forward = nullptr;  ///< where its output goes instead, when set

  uint32_t ip_sent = 0;  ///< datagrams routed out through it
  uint32_t frames_sent = 0;
  uint32_t ip_received = 0;
  uint32_t frames_received = 0;
  uint32_t last_sent = 0;  ///< `clock_seconds` at the last frame
  uint32_t last_received = 0;
  uint16_t number = 0;  ///< from `next_iface_number` at attach; saved routes name it so

  Anchor anchor;
};

/// The newest first.
extern iface* iface_list;
extern uint16_t next_iface_number;

/// The interface of datagrams that the node sends to itself.
iface& loopback_iface();

/// The interface of IP in IP: its routes name the far end of the tunnel as gateway.
iface& encap_iface();

/// The first with exactly that name, case and all; null for none.
iface* find_iface_by_name(std::string_view name);

/// The first with that address; null for none.
iface* find_iface_by_address(uint32_t address);

}  // namespace mirt
