#pragma once

#include <cstdint>

#include "mirt/kernel/command/command.h"
#include "mirt/kernel/core/packet.h"
#include "mirt/kernel/core/weak.h"
#include "mirt/net/endpoint.h"
#include "mirt/net/ip/ip_header.h"
#include "mirt/net/ip/mib.h"

/// UDP (RFC 768): bound ports that queue what comes for them, and datagrams sent with a checksum.
namespace mirt {

struct iface;
struct UCB;

/// Told that a datagram was queued. May yield.
using UdpUpcall = void (*)(iface* from, UCB& ucb, int queued);

/// One bound port.
struct UCB {
  UCB* next = nullptr;
  internet_socket local;  ///< address 0 takes what comes to any address of the node
  UdpUpcall r_upcall = nullptr;
  PacketQueue rcvq;  ///< each datagram behind the sender's address and port
  uint16_t rcvcnt = 0;
  uint32_t queued_bytes = 0;  ///< on `rcvq`, senders included
  int user = -1;              ///< the owning socket's number
  Anchor anchor;
};

/// A bound port holds at most this much data while its reader waits; more is dropped.
constexpr uint32_t udp_queue_limit = 65536;

/// The newest first.
extern UCB* ucb_list;

enum class UdpMib { in_datagrams = 1, no_ports, in_errors, out_datagrams };
extern MibTable<UdpMib, 4> udp_mib;

/// A new bound port at the front of the list; null when one already takes that socket, or without
/// memory.
UCB* udp_bind_port(const internet_socket& local, UdpUpcall r_upcall);

/// Sends the packet, or its first `length` bytes; returns the UDP length sent, or 0 with the packet
/// freed. A local address of 0 is the node's towards the peer.
int udp_send_datagram(const internet_socket& local, const internet_socket& remote, uint8_t tos, uint8_t ttl,
                      Packet packet, uint16_t length = 0, uint16_t id = 0, bool df = false);

/// The data length of the next datagram, taken off the queue with its sender; -1 when none is queued.
/// Without a packet to take it the datagram is freed.
int udp_take_datagram(UCB* ucb, internet_socket* from, Packet* packet);

/// Unlinks and frees the port with what it holds; -1 when it is not on the list.
int udp_release_port(UCB* ucb);

/// The first port whose number is the socket's and whose address is the socket's or 0, moved to the
/// front.
UCB* udp_find_port(const internet_socket& local);

/// The protocol-17 row of IP. May yield.
void handle_udp_datagram(iface* from, const ip_header& ip, Packet packet, bool broadcast);

/// The handle that `udp status` shows.
uint32_t udp_handle(const UCB& ucb);

/// The block's line of `udp status`.
void show_udp_control_block(const UCB& ucb);

/// `udp`, with its one subcommand.
int udp_command(Args argv);

}  // namespace mirt
