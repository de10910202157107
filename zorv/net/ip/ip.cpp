#include "zorv/net/ip/ip.h"

#include "zorv/kernel/iface/dispatch.h"
#include "zorv/net/ip/access.h"
#include "zorv/net/ip/arp_table.h"
#include "zorv/net/ip/forward.h"
#include "zorv/net/ip/heard.h"
#include "zorv/net/ip/icmp.h"
#include "zorv/net/ip/options.h"
#include "zorv/net/ip/raw_ip.h"
#include "zorv/net/ip/reassembly.h"
#include "zorv/net/ip/route.h"
#include "zorv/net/ip/transports.h"

namespace zorv {

MibTable<IpMib, 19> ip_mib{{{
    {"ipForwarding", 1}, {"ipDefaultTTL", 255}, {"ipInReceives"},       {"ipInHdrErrors"}, {"ipInAddrErrors"},
    {"ipForwDatagrams"}, {"ipInUnknownProtos"}, {"ipInDiscards"},       {"ipInDelivers"},  {"ipOutRequests"},
    {"ipOutDiscards"},   {"ipOutNoRoutes"},     {"ipReasmTimeout", 30}, {"ipReasmReqds"},  {"ipReasmOKs"},
    {"ipReasmFails"},    {"ipFragOKs"},         {"ipFragFails"},        {"ipFragCreates"},
}}};

uint32_t default_ip_address = 0;

namespace {

uint16_t next_id = 0;

/// Takes off a header that can be trusted, and leaves just the data that it announces.
std::optional<ip_header> take_valid_header(Packet& datagram) {
  if (compute_internet_checksum(nullptr, datagram, peek_ip_header_length(datagram)) != 0) return std::nullopt;
  const size_t received = datagram.length();
  auto ip = decode_ip_header(datagram);
  if (!ip || ip->version != ip_version || ip->length < ip->header_length() || ip->length > received ||
      size_t{ip->offset} + ip->length > ip_max_length) {
    return std::nullopt;
  }
  if (ip->length < received) buf_trim(datagram, ip->length - ip->header_length());
  return ip;
}

/// AX.25 notes the stations that it hears by itself.
bool keeps_heard_list(const iface& from) {
  return (from.flags & iface_flag::ip_heard) && from.link_type != LinkClass::ax25;
}

/// The quench that answers a drop for lack of memory must not be dropped for the same reason.
bool is_own_quench(const iface* from, const ip_header& ip, const Packet& data) {
  if ((from && from != &loopback_iface()) || ip.protocol != ip_protocol::icmp || ip.offset != 0) return false;
  return peek_icmp_type(data) == IcmpType::source_quench && find_iface_by_address(ip.source);
}

void ip_deliver_local(const Weak<iface>& from, ip_header& ip, Packet data, bool broadcast) {
  if (!ip_reassemble(ip, data)) return;
  ++ip_mib[IpMib::in_delivers];
  const bool taken_raw = raw_ip_deliver(ip, data);

  // Fragments can reach beyond the one that claims to be the last.
  if (ip.header_length() + data.length() != ip.length) return;

  if (const TransportInput input = find_transport_input(ip.protocol)) {
    input(from, ip, std::move(data), broadcast);
  } else if (!taken_raw) {
    ++ip_mib[IpMib::in_unknown_protos];
    if (!broadcast) send_icmp_error(ip, data, {IcmpType::unreachable, icmp_code::protocol_unreachable});
  }
}

}  // namespace

int ip_transmit(uint32_t source, uint32_t dest, uint8_t protocol, uint8_t tos, uint8_t ttl, Packet packet) {
  ++ip_mib[IpMib::out_requests];
  const size_t length = ip_header_length + packet.length();
  if (length > ip_max_length) return -1;

  const ip_header ip{
      .source = source != 0 ? source : local_address_towards(dest),
      .dest = dest,
      .length = static_cast<uint16_t>(length),
      .id = next_id++,
      .tos = tos,
      .ttl = ttl != 0 ? ttl : static_cast<uint8_t>(ip_mib[IpMib::default_ttl]),
      .protocol = protocol,
  };
  encode_ip_header(ip, packet);

  iface* from = find_iface_by_address(dest) ? &loopback_iface() : nullptr;
  if (from) {
    ++from->ip_sent;
    iface_count_sent(*from);
  }
  enqueue_received_now(from, LinkClass::none, std::move(packet));
  return 0;
}

int handle_ip_datagram(iface* from, Packet datagram, bool broadcast) {
  if (from) {
    ++ip_mib[IpMib::in_receives];
    ++from->ip_received;
  }
  auto ip = take_valid_header(datagram);
  if (!ip) {
    ++ip_mib[IpMib::in_hdr_errors];
    return -1;
  }
  if (from && keeps_heard_list(*from)) note_ip_heard(ip->source, *from);

  if (!broadcast && heap_is_low() && !is_own_quench(from, *ip, datagram)) {
    if (icmp_settings.quench) send_icmp_error(*ip, datagram, {IcmpType::source_quench});
    return -1;
  }

  const OptionsOutcome options = process_ip_options(*ip, datagram, broadcast);
  if (options.drop) return -1;

  if (broadcast || find_iface_by_address(ip->dest)) {
    ip_deliver_local(from, *ip, std::move(datagram), broadcast);
    return 0;
  }
  if (from) ++ip_mib[IpMib::forw_datagrams];
  return ip_forward(*ip, std::move(datagram), options);
}

void ip_release_memory(bool red) {
  if (red) {
    reassembly_abandon_all();
  } else {
    reassembly_compact();
  }
  raw_ip_compact();
}

void ip_forget_iface(const iface& leaving) {
  remove_arp_entries_if([&](const arp_entry& entry) { return entry.via == &leaving; });
  remove_routes_if([&](const route_entry& route) { return route.via == &leaving; });
  remove_ip_access_group(leaving);
  ip_heard_forget(leaving);
}

}  // namespace zorv
