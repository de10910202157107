#pragma once

#include <cstdint>

#include "zorv/kernel/iface/iface.h"
#include "zorv/net/ip/ip_header.h"
#include "zorv/net/ip/mib.h"

/// The IP layer. There is one road for all datagrams: those built here are queued as if they had been
/// received, so that the router checks, delivers, filters and forwards everything, in the network process.
namespace zorv {

enum class IpMib {
  forwarding = 1,
  default_ttl,  ///< a setting
  in_receives,
  in_hdr_errors,
  in_addr_errors,
  forw_datagrams,
  in_unknown_protos,
  in_discards,
  in_delivers,
  out_requests,
  out_discards,
  out_no_routes,
  reasm_timeout,  ///< a setting, in seconds
  reasm_reqds,
  reasm_oks,
  reasm_fails,
  frag_oks,
  frag_fails,
  frag_creates,
};
extern MibTable<IpMib, 19> ip_mib;

/// `ip address`: what interfaces get when they are attached.
extern uint32_t default_ip_address;

/// Queues a transport's header and data for the router. A `source` of 0 is the node's address towards
/// `dest`, and a `ttl` of 0 the default. Returns 0, or -1 for more than a datagram holds. Never waits.
int ip_transmit(uint32_t source, uint32_t dest, uint8_t protocol, uint8_t tos, uint8_t ttl, Packet packet);

/// The router. `from` is null for a datagram that is on its way out; `broadcast` says that the frame was
/// a link broadcast. Returns -1 when the datagram was dropped. May yield.
int handle_ip_datagram(iface* from, Packet datagram, bool broadcast);

/// What the router calls for TCP, UDP and ICMP. `data` is exactly what follows the IP header. `from` is
/// null when the interface was detached meanwhile.
using TransportInput = void (*)(iface* from, const ip_header& ip, Packet data, bool broadcast);

/// The low-memory hook: compacts what is queued and, when `red`, gives up all reassembly.
void ip_release_memory(bool red);

/// Drops the routes, ARP entries, access rules and heard stations of an interface. Never waits.
void ip_forget_iface(const iface& leaving);

}  // namespace zorv
