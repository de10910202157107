#include <algorithm>

#include "zorv/kernel/text/text.h"
#include "zorv/net/dump/dump.h"
#include "zorv/net/ip/address.h"
#include "zorv/net/ip/icmp_header.h"
#include "zorv/net/ip/ip_header.h"
#include "zorv/net/tcp/tcp_header.h"
#include "zorv/net/udp/udp_header.h"

namespace zorv {
namespace {

constexpr int deepest_nesting = 8;

/// Tunnels, which the node itself does not speak.
constexpr uint8_t protocol_ip = 4;
constexpr uint8_t protocol_ax25 = 93;
constexpr uint8_t protocol_old_ip = 94;

std::string udp_dump(Packet& datagram) {
  const auto udp = decode_udp_header(datagram);
  if (!udp) return "UDP: bad header\n";
  std::string text = strprintf("UDP: len %u %u->%u", udp->length, udp->source_port, udp->dest_port);
  if (udp->length > udp_header_length) text += strprintf(" Data %zu", udp->length - udp_header_length);
  return text + '\n';
}

std::string tcp_flags_text(const TcpFlags& flags) {
  const std::pair<bool, const char*> names[] = {
      {flags.congest, " CE"}, {flags.urg, " URG"}, {flags.ack, " ACK"}, {flags.psh, " PSH"},
      {flags.rst, " RST"},    {flags.syn, " SYN"}, {flags.fin, " FIN"},
  };
  std::string text;
  for (const auto& [set, name] : names) {
    if (set) text += name;
  }
  return text;
}

std::string tcp_dump(Packet& segment) {
  const auto tcp = decode_tcp_header(segment);
  if (!tcp) return "TCP: bad header\n";
  std::string text = strprintf("TCP: %u->%u Seq x%x", tcp->source_port, tcp->dest_port, tcp->seq.value);
  if (tcp->flags.ack) text += strprintf(" Ack x%x", tcp->ack.value);
  text += tcp_flags_text(tcp->flags) + strprintf(" Wnd %u", tcp->wnd);
  if (tcp->flags.urg) text += strprintf(" UP x%x", tcp->up);
  if (tcp->mss != 0) text += strprintf(" MSS %u", tcp->mss);
  if (!segment.empty()) text += strprintf(" Data %zu", segment.length());
  return text + '\n';
}

/// What an error's header says besides its type; no value for a message that is no error.
std::optional<std::string> icmp_error_text(const icmp_header& icmp) {
  const std::string code = " code " + icmp_code_name(icmp.type, icmp.code);
  switch (icmp.type) {
    case IcmpType::unreachable:
    case IcmpType::time_exceeded: return code;
    case IcmpType::redirect: return code + " new gateway " + format_address(icmp.gateway);
    case IcmpType::parameter_problem: return strprintf(" pointer %u", icmp.pointer);
    case IcmpType::source_quench: return "";
    default: return std::nullopt;
  }
}

std::string icmp_dump(Packet& message, int depth) {
  const auto icmp = decode_icmp_header(message);
  if (!icmp) return "ICMP: bad header\n";
  std::string text = "ICMP: type " + icmp_type_name(icmp->type);
  if (const auto error = icmp_error_text(*icmp)) {
    return text + *error + "\nReturned " + ip_dump(message, IpCheck::none, depth);
  }
  if (icmp_is_query(icmp->type)) text += strprintf(" id %u seq %u", icmp->id, icmp->sequence);
  return text + '\n';
}

std::string ip_fields_text(const ip_header& ip) {
  std::string text = strprintf("len %u %s->%s ihl %zu ttl %u", ip.length, format_address(ip.source).c_str(),
                               format_address(ip.dest).c_str(), ip.header_length(), ip.ttl);
  if (ip.tos != 0) text += strprintf(" tos %u", ip.tos);
  if (ip.offset != 0 || ip.mf) text += strprintf(" id %u offs %u", ip.id, ip.offset);
  if (ip.congest) text += " CE";
  if (ip.df) text += " DF";
  if (ip.mf) text += " MF";
  return text;
}

std::string payload_dump(uint8_t protocol, Packet& payload, int depth) {
  switch (protocol) {
    case ip_protocol::icmp: return " prot ICMP\n" + icmp_dump(payload, depth);
    case ip_protocol::tcp: return " prot TCP\n" + tcp_dump(payload);
    case ip_protocol::udp: return " prot UDP\n" + udp_dump(payload);
    case protocol_ip:
    case protocol_old_ip: return " prot IP\n" + ip_dump(payload, IpCheck::none, depth);
    case protocol_ax25: return " prot AX25\n" + ax25_dump(payload, depth);
    default: return strprintf(" prot %u\n", protocol);
  }
}

}  // namespace

std::string ip_dump(Packet& datagram, IpCheck check, int depth) {
  const uint16_t sum = check == IpCheck::checksum
                           ? compute_internet_checksum(nullptr, datagram, peek_ip_header_length(datagram))
                           : 0;
  const auto ip = depth < deepest_nesting ? decode_ip_header(datagram) : std::nullopt;
  if (!ip) return "IP: bad header\n";
  buf_trim(datagram, ip->length - std::min<size_t>(ip->length, ip->header_length()));

  std::string text = "IP: " + ip_fields_text(*ip);
  if (sum != 0) text += strprintf(" CHECKSUM ERROR (%u)", sum);
  return text + (ip->offset == 0 ? payload_dump(ip->protocol, datagram, depth + 1) : "\n");
}

}  // namespace zorv
