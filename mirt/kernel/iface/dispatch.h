#pragma once

#include <cstddef>
#include <cstdint>

#include "mirt/kernel/core/packet.h"
#include "mirt/kernel/iface/iface.h"

/// The received-packet queue, through which every frame that a driver takes in, and every datagram of
/// the node's own, reaches the network process.
namespace mirt {

/// What goes in front of each queued packet: the interface that took it in (null for the node's own) and
/// its class.
struct received_packet_header {
  iface* from = nullptr;
  LinkClass link_class = LinkClass::ip;
};

/// Queues a packet and wakes the network process. Never waits, so drivers and interrupt handlers use it.
/// While memory is scarce, a frame from outside that finds as many waiting as pool buffers fill half a
/// threshold is dropped and counted as a failed interrupt-time allocation; the node's own datagrams are not.
void enqueue_received(iface* from, LinkClass link_class, Packet packet);

/// Packets that the network process has not taken yet.
size_t received_queue_length();

/// Frees what is queued from an interface that is going away, so that nothing reaches its record after.
void drop_received(const iface& from);

/// The "network" daemon: one packet at a time to the input routine of its class.
void network_process();

}  // namespace mirt
