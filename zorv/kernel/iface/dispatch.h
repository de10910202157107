#pragma once

#include "zorv/kernel/iface/iface.h"

/// The received-packet queue, through which every frame and every datagram of the node's own reaches
/// the network process.
namespace zorv {

/// Queues a frame and yields. `from` may be null.
void enqueue_received(iface* from, LinkClass link_class, Packet packet);

/// The same without the yield, for interrupt handlers.
void enqueue_received_now(iface* from, LinkClass link_class, Packet packet);

/// Frames that the network process has not taken yet.
size_t received_queue_length();

/// Drops what is queued from an interface that is going away.
void drop_received(const iface& from);

/// The "network" daemon.
void network_process();

}  // namespace zorv
