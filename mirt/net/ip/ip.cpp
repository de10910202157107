#include "mirt/net/ip/ip.h"

#include <vector>

#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/core/weak.h"
#include "mirt/kernel/iface/dispatch.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/trace/trace.h"
#include "mirt/net/icmp/icmp_error.h"
#include "mirt/net/ip/protocols.h"
#include "mirt/net/ip/raw_ip.h"
#include "mirt/net/ip/reassembly.h"
#include "mirt/net/ip/route.h"

namespace mirt {

MibTable<IpMib, 19> ip_mib{{{
    {"Forwarding", 1}, {"DefaultTTL", 255}, {"InReceives"},       {"InHdrErrors"}, {"InAddrErrors"},
    {"ForwDatagrams"}, {"InUnknownProtos"}, {"InDiscards"},       {"InDelivers"},  {"OutRequests"},
    {"OutDiscards"},   {"OutNoRoutes"},     {"ReasmTimeout", 30}, {"ReasmReqds"},  {"ReasmOKs"},
    {"ReasmFails"},    {"FragOKs"},         {"FragFails"},        {"FragCreates"},
}}};

uint32_t ip_address = 0;

namespace {

uint16_t id_counter = 0;

/// Gives every raw receiver of the protocol the datagram, header and all, and says whether there was
/// one. Their upcalls yield, and may release any receiver meanwhile.
bool deliver_raw(const ip_header& ip, const Packet& data) {
  std::vector<Weak<raw_ip_control_block>> receivers;
  for (raw_ip_control_block* block = raw_ip_list; block; block = block->next) {
    if (block->protocol == ip.protocol) receivers.emplace_back(block);
  }
  for (const auto& receiver : receivers) {
    if (!receiver) continue;
    Packet copy = buf_dup_range(data);
    if (copy.length() < data.length()) continue;
    encode_ip_header(ip, copy, IpChecksum::keep);
    buf_enqueue(receiver->queue, std::move(copy));
    if (receiver->upcall) receiver->upcall(*receiver);
  }
  return !receivers.empty();
}

}  // namespace

int ip_transmit(uint32_t source, uint32_t dest, uint8_t protocol, uint8_t tos, uint8_t ttl, Packet packet,
                uint16_t length, uint16_t id, bool df) {
  ++ip_mib[IpMib::out_requests];
  const size_t data_length = length != 0 ? length : packet.length();
  if (data_length + ip_header_length > ip_max_length) return -1;

  const ip_header header{
      .tos = tos,
      .length = static_cast<uint16_t>(data_length + ip_header_length),
      .id = id != 0 ? id : ++id_counter,
      .df = df,
      .ttl = ttl != 0 ? ttl : static_cast<uint8_t>(ip_mib[IpMib::default_ttl]),
      .protocol = protocol,
      .source = source != 0 ? source : local_address_towards(dest),
      .dest = dest,
  };
  encode_ip_header(header, packet);

  iface* to_self = nullptr;
  if (find_iface_by_address(dest)) {
    to_self = &loopback_iface();
    ++to_self->ip_sent;
    ++to_self->frames_sent;
    to_self->last_sent = clock_seconds();
  }
  enqueue_received(to_self, LinkClass::ip, std::move(packet));
  return 0;
}

void ip_deliver_local(iface* from, ip_header& ip, Packet data, bool broadcast) {
  if (!ip_reassemble(ip, data)) return;
  ++ip_mib[IpMib::in_delivers];

  const Weak<iface> receiving = from;
  const bool taken_raw = deliver_raw(ip, data);
  from = receiving;

  if (const IpProtocolInput input = find_ip_protocol(ip.protocol)) {
    input(from, ip, std::move(data), broadcast);
    return;
  }
  if (taken_raw) return;
  ++ip_mib[IpMib::in_unknown_protos];
  if (!broadcast) send_icmp_error(ip, data, icmp_type::unreachable, icmp_code::protocol_unreachable);
}

void ipip_receive(iface*, const ip_header&, Packet data, bool) {
  enqueue_received(&encap_iface(), LinkClass::ip, std::move(data));
}

int encap_send(Packet datagram, iface& via, uint32_t gateway, int, int, int, int) {
  trace_dump_packet(&via, trace_direction::sent, LinkClass::ip, datagram);
  if (gateway == 0) {
    Packet rest = buf_dup_range(datagram);
    if (const auto inner = decode_ip_header(rest)) {
      send_icmp_error(*inner, rest, icmp_type::unreachable, icmp_code::host_unreachable);
    }
    ++ip_mib[IpMib::out_no_routes];
    return -1;
  }
  return ip_transmit(0, gateway, ip_protocol::ip_in_ip, 0, 0, std::move(datagram));
}

}  // namespace mirt
