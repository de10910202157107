#pragma once

#include <cstdint>

#include "mirt/kernel/core/packet.h"
#include "mirt/kernel/core/weak.h"

/// Receivers of every datagram of one protocol, whole with its header, for raw IP sockets.
namespace mirt {

struct raw_ip_control_block;

/// Told that a datagram has been queued. May yield.
using RawIpUpcall = void (*)(raw_ip_control_block& block);

struct raw_ip_control_block {
  raw_ip_control_block* next = nullptr;
  PacketQueue queue;
  RawIpUpcall upcall = nullptr;
  uint8_t protocol = 0;
  Anchor anchor;
};

/// The newest first.
extern raw_ip_control_block* raw_ip_list;

/// A new receiver at the front of the list; null when the heap has no room. In mirt4 it may wait for
/// memory.
raw_ip_control_block* raw_ip_bind(uint8_t protocol, RawIpUpcall upcall);

/// Unlinks and frees it, with what it has queued. Never waits.
void raw_ip_release(raw_ip_control_block& block);

}  // namespace mirt
