#pragma once

#include <cstddef>
#include <cstdint>

#include "mirt/kernel/core/packet.h"

/// The received-packet queue, through which every frame that a driver takes in, and every datagram of
/// the node's own, reaches the network process.
namespace mirt {

struct iface;

/// What a queued packet is, and so which input routine takes it.
namespace link_class {
constexpr uint16_t ip = 0;  ///< bare IP, as the node's own datagrams are
constexpr uint16_t ethernet = 1;
constexpr uint16_t serial_ip = 6;
constexpr uint16_t ax25 = 9;
constexpr uint16_t kiss = 10;
constexpr uint16_t ip_too = 15;
}  // namespace link_class

/// What goes in front of each queued packet: the interface that took it in (null for the node's own) and
/// its class.
struct received_packet_header {
  iface* from = nullptr;
  uint16_t link_class = link_class::ip;
};

/// Queues a packet and wakes the network process. Never waits, so drivers and interrupt handlers use it.
void enqueue_received(iface* from, uint16_t link_class, Packet packet);

/// Packets that the network process has not taken yet.
size_t received_queue_length();

/// Frees what is queued from an interface that is going away, so that nothing reaches its record after.
void drop_received(const iface& from);

/// The "network" daemon: one packet at a time to the input routine of its class.
void network_process();

/// The input routines by class: the answer is in mirt/links.cpp. It owns the packet, and frees one of a
/// class that it does not know. May yield.
void link_input(const received_packet_header& header, Packet packet);

}  // namespace mirt
