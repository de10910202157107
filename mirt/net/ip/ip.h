#pragma once

#include <cstdint>

#include "mirt/kernel/core/packet.h"
#include "mirt/net/ip/ip_header.h"
#include "mirt/net/ip/mib.h"

/// The IP layer. There is one road for all datagrams: those built here are queued as if they had been
/// received, so that the router checks, delivers and forwards everything, in the network process.
namespace mirt {

struct iface;

enum class IpMib {
  forwarding = 1,
  default_ttl,  ///< a setting: `ip ttl`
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
  reasm_timeout,  ///< a setting, in seconds: `ip rtimer`
  reasm_reqds,
  reasm_oks,
  reasm_fails,
  frag_oks,
  frag_fails,
  frag_creates,
};
extern MibTable<IpMib, 19> ip_mib;

/// The node's own address, its identity towards the other protocols: `ip address`.
extern uint32_t ip_address;

/// Queues a transport's header and data for the router; it sends nothing itself. A `source` of 0 is the
/// node's address towards `dest`, a `ttl` of 0 the default, a `length` of 0 the packet's and an `id` of 0
/// the next of the node's own. Returns 0, or -1 when the datagram would pass 65535 bytes; the packet is
/// taken either way.
int ip_transmit(uint32_t source, uint32_t dest, uint8_t protocol, uint8_t tos, uint8_t ttl, Packet packet,
                uint16_t length = 0, uint16_t id = 0, bool df = false);

/// The router. `from` is null for a datagram of the node's own; `learn_on`, when given, gets a host
/// route back to the sender of a datagram for the node; `broadcast` says that the frame was a link
/// broadcast. Returns -1 when the datagram was dropped or could not be sent. May yield.
int handle_ip_datagram(iface* from, iface* learn_on, Packet datagram, bool broadcast);

/// A datagram for the node, after its header: reassembled, then given to raw receivers and to its
/// protocol. May yield.
void ip_deliver_local(iface* from, ip_header& ip, Packet data, bool broadcast);

/// What local delivery calls for a protocol; `data` is what follows the IP header. `from` is null for the
/// node's own datagrams, and when the interface was detached while raw receivers were told. May yield.
using IpProtocolInput = void (*)(iface* from, const ip_header& ip, Packet data, bool broadcast);

/// IP in IP: an inner datagram is routed again as received on "encap".
void ipip_receive(iface* from, const ip_header& ip, Packet data, bool broadcast);

/// The send routine of "encap": wraps the datagram for the route's gateway.
int encap_send(Packet datagram, iface& via, uint32_t gateway, int precedence, int delay, int throughput,
               int reliability);

}  // namespace mirt
