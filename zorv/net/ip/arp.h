#pragma once

#include <cstdint>
#include <optional>

#include "zorv/kernel/iface/iface.h"
#include "zorv/net/ip/arp_packet.h"

/// Address resolution for the Ethernet and AX.25 links.
namespace zorv {

struct ArpSettings {
  int16_t maxq = 5;  ///< one more than this many datagrams wait for an answer
  bool sort = true;
};
extern ArpSettings arp_settings;

struct ArpCounters {
  uint16_t received = 0;
  uint16_t bad_type = 0;
  uint16_t bad_length = 0;
  uint16_t bogus_address = 0;
  uint16_t requests_answered = 0;
  uint16_t replies_received = 0;
  uint16_t requests_sent = 0;
};
extern ArpCounters arp_counters;

/// The link address of the next hop. When it is not known, ARP takes the datagram, asks, and routes it
/// again once the answer has come; only then it may yield.
std::optional<LinkAddress> arp_resolve_address(iface& via, ArpHardware hardware, uint32_t next_hop,
                                               Packet& datagram);

/// `link` is the kind of link that the packet came in on. May yield.
void handle_arp_packet(iface& from, ArpHardware link, Packet packet);

}  // namespace zorv
