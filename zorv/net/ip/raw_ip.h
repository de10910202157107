#pragma once

#include <cstdint>

#include "zorv/kernel/core/packet.h"
#include "zorv/kernel/core/weak.h"
#include "zorv/net/ip/ip_header.h"

/// Raw IP endpoints. Each gets a copy of every datagram of its protocol that is delivered to the node.
namespace zorv {

struct raw_ip_control_block {
  using Upcall = void (*)(raw_ip_control_block& block);

  PacketQueue rcvq;         ///< whole datagrams, header included
  Upcall upcall = nullptr;  ///< after each datagram; it may yield, and may release any block
  uint8_t protocol = 0;
  int user = -1;  ///< the number of its socket
  Anchor anchor;
};

/// May wait, as `heap_alloc_wait`.
raw_ip_control_block* raw_ip_bind(uint8_t protocol, raw_ip_control_block::Upcall upcall);

/// Frees the block and what is queued on it. Never waits.
void raw_ip_release(raw_ip_control_block* block);

/// Hands out the copies, and returns whether any block is bound to the protocol. May yield.
bool raw_ip_deliver(const ip_header& ip, const Packet& data);

void raw_ip_compact();

}  // namespace zorv
