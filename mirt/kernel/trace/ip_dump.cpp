#include "mirt/kernel/trace/ip_dump.h"

#include <array>

#include "mirt/kernel/core/bytes.h"
#include "mirt/kernel/text/text.h"
#include "mirt/kernel/trace/trace.h"
#include "mirt/net/icmp/icmp.h"
#include "mirt/net/ip/address.h"
#include "mirt/net/tcp/tcp_header.h"
#include "mirt/net/udp/udp_header.h"
#include "mirt/release.h"

namespace mirt {
namespace {

constexpr uint8_t protocol_ax25 = 93;
constexpr size_t stamp_length = 4;
constexpr uint16_t domain_port = 53;

/// Tunnels inside tunnels, of IP or of AX.25, and errors returned in errors, are shown to this depth, so that
/// no datagram can run the stack down.
constexpr int deepest_tunnel = 8;
int tunnel_depth = 0;

struct Nesting {
  Nesting() { ++tunnel_depth; }
  ~Nesting() { --tunnel_depth; }
  Nesting(const Nesting&) = delete;
  Nesting& operator=(const Nesting&) = delete;
};

constexpr std::array<const char*, 3> redirect_names{"Network", "Host", "TOS & Network"};

/// The sum over the bytes as they came, which is 0 when they are sound.
std::string checksum_error(uint16_t computed) { return strprintf(" CHECKSUM ERROR (%u)", computed); }

/// The header's line up to the protocol: the addresses and lengths, and the fields that are not the
/// usual ones.
std::string ip_header_text(const ip_header& ip, size_t header_length, uint16_t computed) {
  std::string line = strprintf("IP: len %u %s", ip.length, format_address(ip.source).c_str());
  line += strprintf("->%s ihl %u ttl %u", format_address(ip.dest).c_str(),
                    static_cast<unsigned>(header_length), ip.ttl);
  if (ip.tos != 0) line += strprintf(" tos %u", ip.tos);
  if (ip.offset != 0 || ip.mf) line += strprintf(" id %u offs %u", ip.id, ip.offset);
  if (ip.df) line += " DF";
  if (ip.mf) line += " MF";
  if (ip.ce) line += " CE";
  if (computed != 0) line += checksum_error(computed);
  return line;
}

/// Ends the header's line with the protocol's name, then dumps what the datagram carries.
void ip_payload_dump(TraceOut& out, const std::string& line, const ip_header& ip, Packet& datagram,
                     bool check) {
  const pseudo_header pseudo{.source = ip.source,
                             .dest = ip.dest,
                             .protocol = ip.protocol,
                             .length = static_cast<uint16_t>(datagram.length())};
  switch (ip.protocol) {
    case ip_protocol::icmp:
      out.print(line + "ICMP\n");
      icmp_trace_dump(out, datagram, check);
      break;
    case ip_protocol::tcp:
      out.print(line + "TCP\n");
      tcp_trace_dump(out, datagram, pseudo, check);
      break;
    case ip_protocol::udp:
      out.print(line + "UDP\n");
      udp_trace_dump(out, datagram, pseudo, check);
      break;
    case protocol_ax25:
      out.print(line + "AX25\n");
      if (tunnel_depth < deepest_tunnel) ax25_trace_dump(out, datagram, check);
      break;
    case ip_protocol::ip_in_ip:
      out.print(line + "IP\n");
      if (tunnel_depth < deepest_tunnel) ip_trace_dump(out, datagram, check);
      break;
    default: out.print(line + strprintf("%u\n", ip.protocol)); break;
  }
}

/// Echoes, timestamps and information messages carry an id and a sequence number.
bool has_id_and_sequence(uint8_t type) {
  switch (type) {
    case icmp_type::echo_reply:
    case icmp_type::echo_request:
    case icmp_type::timestamp:
    case icmp_type::timestamp_reply:
    case icmp_type::info_request:
    case icmp_type::info_reply: return true;
    default: return false;
  }
}

/// The error messages, which carry the header of the datagram that they are about.
bool returns_datagram(uint8_t type) {
  switch (type) {
    case icmp_type::unreachable:
    case icmp_type::redirect:
    case icmp_type::time_exceeded:
    case icmp_type::parameter_problem:
    case icmp_type::source_quench: return true;
    default: return false;
  }
}

std::string icmp_fields_text(const icmp_header& icmp) {
  if (has_id_and_sequence(icmp.type)) return strprintf(" id %u seq %u", icmp.id, icmp.sequence);
  switch (icmp.type) {
    case icmp_type::unreachable: return " code " + icmp_unreachable_name(icmp.code);
    case icmp_type::redirect:
      return " code " +
             (icmp.code < redirect_names.size() ? std::string(redirect_names[icmp.code])
                                                : strprintf("%u", icmp.code)) +
             " new gateway " + format_address(icmp.gateway);
    case icmp_type::time_exceeded: return " code " + icmp_time_exceeded_name(icmp.code);
    case icmp_type::parameter_problem: return strprintf(" pointer %u", icmp.pointer);
    default: return {};
  }
}

}  // namespace

void TraceOut::colour(int value) {
  if constexpr (!release::mirt4) pieces.push_back({value, {}});
}

void TraceOut::print(std::string more) {
  if (more.size() > trace_text_limit) more.resize(trace_text_limit);
  if (pieces.empty()) pieces.push_back({trace_colour::unchanged, {}});
  pieces.back().text += more;
}

std::string TraceOut::text() const {
  std::string all;
  for (const Piece& piece : pieces) all += piece.text;
  return all;
}

void ip_trace_dump(TraceOut& out, Packet& datagram, bool check) {
  const Nesting nesting;
  out.colour(trace_colour::light_green);
  const size_t header_length = peek_ip_header_length(datagram);
  if (header_length < ip_header_length || datagram.length() < header_length) {
    out.print("IP: bad header\n");
    return;
  }
  const uint16_t computed = check ? compute_internet_checksum(nullptr, datagram, header_length) : 0;
  const ip_header ip = *decode_ip_header(datagram);
  if (ip.length >= header_length) buf_trim(datagram, ip.length - header_length);
  const std::string line = ip_header_text(ip, header_length, computed);
  if (ip.offset != 0) {
    out.print(line + "\n");
    return;
  }
  // A first fragment holds only part of what the transport's checksum covers.
  ip_payload_dump(out, line + " prot ", ip, datagram, check && !ip.mf);
}

void icmp_trace_dump(TraceOut& out, Packet& message, bool check) {
  out.colour(trace_colour::light_magenta);
  const uint16_t computed = check ? compute_internet_checksum(nullptr, message) : 0;
  const auto icmp = decode_icmp_header(message);
  if (!icmp) {
    out.print("ICMP: bad header\n");
    return;
  }
  std::string line = "ICMP: type " + icmp_type_name(icmp->type) + icmp_fields_text(*icmp);
  if (has_id_and_sequence(icmp->type)) buf_discard(message, stamp_length);
  if (computed != 0) line += checksum_error(computed);
  out.print(line + "\n");
  if (returns_datagram(icmp->type) && tunnel_depth < deepest_tunnel) {
    out.print("Returned ");
    ip_trace_dump(out, message, false);
  }
}

void udp_trace_dump(TraceOut& out, Packet& datagram, const pseudo_header& pseudo, bool check) {
  out.colour(trace_colour::light_blue);
  const auto header = decode_udp_header(datagram);
  if (!header) {
    out.print("UDP: bad header\n");
    return;
  }
  std::string line = strprintf("UDP: len %u %u->%u", header->length, header->source, header->dest);
  if (check && header->checksum != 0) {
    const pseudo_header udp_pseudo{pseudo.source, pseudo.dest, ip_protocol::udp, header->length};
    const uint16_t computed = compute_internet_checksum(&udp_pseudo, datagram);
    if (computed != 0) line += checksum_error(computed);
  }
  buf_discard(datagram, udp_header_length);
  out.print(line + "\n");
  if (header->source == domain_port || header->dest == domain_port) domain_trace_dump(out, datagram);
}

void tcp_trace_dump(TraceOut& out, Packet& segment, const pseudo_header& pseudo, bool check) {
  out.colour(trace_colour::yellow);
  const pseudo_header tcp_pseudo{pseudo.source, pseudo.dest, ip_protocol::tcp,
                                 static_cast<uint16_t>(segment.length())};
  const uint16_t computed = check ? compute_internet_checksum(&tcp_pseudo, segment) : 0;
  const auto tcp = decode_tcp_header(segment);
  if (!tcp) {
    out.print("TCP: bad header\n");
    return;
  }
  std::string line =
      strprintf("TCP: %u->%u Seq x%lx", tcp->source, tcp->dest, static_cast<unsigned long>(tcp->seq.value));
  if (tcp->flags.ack) line += strprintf(" Ack x%lx", static_cast<unsigned long>(tcp->ack.value));
  const std::pair<bool, const char*> flags[] = {
      {tcp->flags.congest, " CE"}, {tcp->flags.urg, " URG"}, {tcp->flags.ack, " ACK"},
      {tcp->flags.psh, " PSH"},    {tcp->flags.rst, " RST"}, {tcp->flags.syn, " SYN"},
      {tcp->flags.fin, " FIN"},
  };
  for (const auto& [set, name] : flags) {
    if (set) line += name;
  }
  line += strprintf(" Wnd %u", tcp->window);
  if (tcp->flags.urg) line += strprintf(" UP x%x", tcp->urgent);
  if (tcp->mss != 0) line += strprintf(" MSS %u", tcp->mss);
  if (!segment.empty()) line += strprintf(" Data %u", static_cast<unsigned>(segment.length()));
  if (computed != 0) line += checksum_error(computed);
  out.print(line + "\n");
}

}  // namespace mirt
