#include "zorv/net/ip/forward.h"

#include <array>

#include "zorv/net/ip/access.h"
#include "zorv/net/ip/icmp.h"
#include "zorv/net/ip/ip.h"
#include "zorv/net/ip/route.h"

namespace zorv {
namespace {

/// Every fragment but the last carries a multiple of this many bytes.
constexpr size_t fragment_unit = 8;

/// Keeps the header's checksum right as it goes (RFC 1141). False when the datagram has expired.
bool decrement_ttl(ip_header& ip) {
  if (ip.ttl == 0) return false;
  ip.checksum += 0x0100;
  if (ip.checksum >> 8 == 0) ++ip.checksum;
  return --ip.ttl != 0;
}

Traffic traffic_of(const ip_header& ip, const Packet& data) {
  Traffic traffic{ip.protocol, ip.source, ip.dest};
  if (ip.protocol != ip_protocol::tcp && ip.protocol != ip_protocol::udp) return traffic;

  std::array<uint8_t, 4> ports;
  if (ip.offset != 0) {
    traffic.port_unknown = true;
  } else if (buf_peek(data, ports) == ports.size()) {
    traffic.port = get_be16(&ports[2]);
  }
  return traffic;
}

bool may_leave_by(const iface& via, const ip_header& ip, const Packet& data) {
  const auto rules = ip_access_rules(via);
  return rules.empty() || ip_access_permits(rules, traffic_of(ip, data));
}

int refuse(const ip_header& ip, const Packet& data, uint8_t unreachable_code) {
  send_icmp_error(ip, data, {IcmpType::unreachable, unreachable_code});
  ++ip_mib[IpMib::out_no_routes];
  return -1;
}

int send_datagram(iface& via, uint32_t next_hop, const ip_header& ip, Packet data, IpChecksum checksum) {
  encode_ip_header(ip, data, checksum);
  ++via.ip_sent;
  return via.send ? via.send(via, std::move(data), next_hop, ip.tos) : -1;
}

/// How much of what remains goes into the next fragment; 0 when the link is too narrow for any.
size_t fragment_size(size_t mtu, size_t header_length, size_t remaining) {
  if (header_length + remaining <= mtu) return remaining;
  return mtu > header_length ? (mtu - header_length) / fragment_unit * fragment_unit : 0;
}

bool send_fragments(const Weak<iface>& via, uint32_t next_hop, const ip_header& whole, const Packet& data) {
  size_t done = 0;
  do {
    if (!via) return false;
    const size_t size = fragment_size(via->mtu, whole.header_length(), data.length() - done);
    Packet piece = buf_dup_range(data, done, size);
    if (size == 0 || piece.length() != size) return false;

    ip_header ip = whole;
    ip.offset = static_cast<uint16_t>(whole.offset + done);
    ip.length = static_cast<uint16_t>(whole.header_length() + size);
    done += size;
    ip.mf = whole.mf || done < data.length();
    if (send_datagram(*via, next_hop, ip, std::move(piece), IpChecksum::compute) == -1) return false;
    ++ip_mib[IpMib::frag_creates];
  } while (done < data.length());
  return true;
}

int send_oversized(iface& via, uint32_t next_hop, const ip_header& ip, const Packet& data) {
  if (ip.df) {
    send_icmp_error(ip, data,
                    {.type = IcmpType::unreachable, .code = icmp_code::fragmentation_needed, .mtu = via.mtu});
  }
  const bool sent = !ip.df && send_fragments(&via, next_hop, ip, data);
  ++ip_mib[sent ? IpMib::frag_oks : IpMib::frag_fails];
  return sent ? 0 : -1;
}

}  // namespace

int ip_forward(ip_header& ip, Packet data, const OptionsOutcome& options) {
  if (!decrement_ttl(ip)) {
    if (icmp_settings.timeexceed)
      send_icmp_error(ip, data, {IcmpType::time_exceeded, icmp_code::ttl_exceeded});
    ++ip_mib[IpMib::in_hdr_errors];
    return -1;
  }

  route_entry* route = find_route(ip.dest);
  if (!route) return refuse(ip, data, icmp_code::host_unreachable);
  ++route->uses;
  iface& via = route->outgoing();
  if (!may_leave_by(via, ip, data)) return refuse(ip, data, icmp_code::host_unreachable);

  const uint32_t next_hop = route->gateway != 0 ? route->gateway : ip.dest;
  if (options.strict_route && next_hop != ip.dest) return refuse(ip, data, icmp_code::source_route_failed);

  if (ip.length > via.mtu) return send_oversized(via, next_hop, ip, data);
  const auto checksum = options.rewritten ? IpChecksum::compute : IpChecksum::keep;
  return send_datagram(via, next_hop, ip, std::move(data), checksum);
}

}  // namespace zorv
