#pragma once

#include <cstdint>
#include <list>
#include <optional>

#include "zorv/kernel/core/packet.h"
#include "zorv/kernel/iface/iface.h"
#include "zorv/net/control_block_list.h"
#include "zorv/net/endpoint.h"
#include "zorv/net/ip/ip_header.h"
#include "zorv/net/ip/mib.h"
#include "zorv/net/ip/net_error.h"

/// UDP (RFC 768). A call that fails sets `net_error`.
namespace zorv {

struct UdpDatagram {
  Endpoint sender;
  Packet data;
};

struct UCB;

/// A datagram has been queued. It runs in the network process, and may yield.
using UdpUpcall = void (*)(iface* from, UCB& ucb, int queued);

/// A bound port.
struct UCB {
  Endpoint local;  ///< address 0 stands for all of the node's
  uint16_t handle = 0;
  UdpUpcall upcall = nullptr;
  int user = -1;  ///< the number of its socket
  std::list<Owned<UdpDatagram>> rcvq;
  Anchor anchor;

  int rcvcnt() const { return static_cast<int>(rcvq.size()); }
};

enum class UdpMib { in_datagrams = 1, no_ports, in_errors, out_datagrams };
extern MibTable<UdpMib, 4> udp_mib;

const ControlBlockList<UCB>& udp_ports();

/// Null when a datagram for that address and port would already find a taker. May wait for memory.
UCB* udp_bind_port(Endpoint local, UdpUpcall upcall, int user = -1);

/// Frees the block and what is queued on it.
void udp_release_port(UCB& ucb);

/// Returns the data's length, or -1 for more than a datagram holds. A local address of 0 is the node's
/// towards the remote one, and a `ttl` of 0 the default. May yield.
int udp_send_datagram(Endpoint local, Endpoint remote, Packet data, uint8_t ttl = 0, uint8_t tos = 0);

/// The oldest datagram that is queued, if there is one.
std::optional<UdpDatagram> udp_take_datagram(UCB& ucb);

/// Prints the port's line of `udp status`. May wait.
void show_udp_control_block(const UCB& ucb);

/// May yield.
void handle_udp_datagram(iface* from, const ip_header& ip, Packet packet, bool broadcast);

/// The low-memory hook: compacts what is queued.
void udp_release_memory();

}  // namespace zorv
