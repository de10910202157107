#include <algorithm>

#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/core/weak.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/net/icmp/icmp_error.h"
#include "mirt/net/ip/ip.h"
#include "mirt/net/ip/route.h"

namespace mirt {
namespace {

namespace option {
constexpr uint8_t end = 0;
constexpr uint8_t no_operation = 1;
constexpr uint8_t loose_source_route = 3;
constexpr uint8_t record_route = 7;
constexpr uint8_t strict_source_route = 9;
}  // namespace option

/// Below this much free heap every sender is asked to slow down.
constexpr uint32_t quench_level = 16384;

/// The option's type is in the low five bits of its first byte; the others say how it is copied.
uint8_t option_type(uint8_t first) { return first & 0x1f; }

bool is_own_address(uint32_t address) { return find_iface_by_address(address) != nullptr; }

/// An option's pointer counts from 1 at the option's type byte, and points at the next free address.
struct OptionResult {
  bool changed = false;  ///< the header checksum must be computed afresh
  bool strict = false;
  int error_at = -1;  ///< the offset in the header of an option that is in error
};

/// Writes the address that the node has towards the destination at the option's pointer, and moves the
/// pointer past it.
void put_own_address(uint8_t* option, size_t pointer, uint32_t towards) {
  put_be32(option + pointer - 1, local_address_towards(towards));
  option[2] = static_cast<uint8_t>(pointer + 4);
}

/// Record route: false when the option is full.
bool record_route(const ip_header& ip, uint8_t* option, size_t length, OptionResult& result) {
  const size_t pointer = option[2];
  if (pointer > length - 3) return false;
  put_own_address(option, pointer, ip.dest);
  result.changed = true;
  return true;
}

/// Loose and strict source routes: when the datagram has reached the node, the next address of the
/// route becomes its destination, and the node's own takes its place in the option.
void source_route(ip_header& ip, uint8_t* option, size_t length, OptionResult& result) {
  if (option_type(option[0]) == option::strict_source_route) result.strict = true;
  const size_t pointer = option[2];
  if (!is_own_address(ip.dest) || pointer + 3 > length) return;
  ip.dest = get_be32(option + pointer - 1);
  put_own_address(option, pointer, ip.dest);
  result.changed = true;
}

/// Whether the option is long enough for its kind: a route option must hold its pointer, and the pointer
/// may not point into the option's own first bytes.
bool option_well_formed(const uint8_t* option, size_t length) {
  const uint8_t type = option_type(option[0]);
  const bool routes = type == option::record_route || type == option::loose_source_route ||
                      type == option::strict_source_route;
  return !routes || (length >= 3 && option[2] >= 4);
}

/// Walks the options, recording the route and following source routes as they ask.
OptionResult process_options(ip_header& ip) {
  OptionResult result;
  const size_t optlen = ip.optlen;
  uint8_t* const options = ip.options.data();
  for (size_t at = 0; at < optlen;) {
    const uint8_t type = option_type(options[at]);
    if (type == option::end) break;
    if (type == option::no_operation) {
      ++at;
      continue;
    }
    uint8_t* const here = options + at;
    const size_t length = at + 1 < optlen ? here[1] : 0;
    bool sound = length >= 2 && at + length <= optlen && option_well_formed(here, length);
    if (sound && type == option::record_route) sound = record_route(ip, here, length, result);
    if (!sound) {
      result.error_at = static_cast<int>(ip_header_length + at);
      return result;
    }
    if (type == option::loose_source_route || type == option::strict_source_route) {
      source_route(ip, here, length, result);
    }
    at += length;
  }
  return result;
}

/// RFC 1141: the TTL is the high byte of its word, so one less adds 0x0100 to the complemented sum.
uint16_t checksum_after_ttl_decrement(uint16_t checksum) {
  const uint32_t sum = uint32_t{checksum} + 0x0100;
  return static_cast<uint16_t>(sum + (sum >> 16));
}

struct Link {
  int precedence, delay, throughput, reliability;
};

Link link_of(uint8_t tos) { return {tos >> 5, (tos & 0x10) != 0, (tos & 0x08) != 0, (tos & 0x04) != 0}; }

int send_on(iface& out, Packet datagram, uint32_t next_hop, const Link& link) {
  if (!out.send) {
    ++ip_mib[IpMib::out_discards];
    return -1;
  }
  ++out.ip_sent;
  return out.send(std::move(datagram), out, next_hop, link.precedence, link.delay, link.throughput,
                  link.reliability);
}

/// Sends the data in pieces that fit the interface's MTU. Every piece carries all the options, and the
/// pieces of a fragment keep their offsets within the whole datagram.
int fragment_and_send(const Weak<iface>& out, const ip_header& ip, Packet data, uint32_t next_hop,
                      const Link& link) {
  const size_t header = ip.header_length();
  const size_t mtu = out->mtu;
  if (mtu < header + 8) {
    ++ip_mib[IpMib::frag_fails];
    return -1;
  }
  const size_t most = (mtu - header) & ~size_t{7};
  for (size_t sent = 0; sent < data.length();) {
    if (!out) {
      ++ip_mib[IpMib::frag_fails];
      return -1;
    }
    const size_t left = data.length() - sent;
    const bool last = left + header <= mtu;
    const size_t piece_length = last ? left : most;
    Packet piece = buf_dup_range(data, sent, piece_length);
    if (piece.length() < piece_length) {
      ++ip_mib[IpMib::frag_fails];
      return -1;
    }
    ip_header piece_header = ip;
    piece_header.offset = static_cast<uint16_t>(ip.offset + sent);
    piece_header.mf = last ? ip.mf : true;
    piece_header.length = static_cast<uint16_t>(header + piece_length);
    encode_ip_header(piece_header, piece);
    sent += piece_length;
    if (send_on(*out, std::move(piece), next_hop, link) == -1) {
      ++ip_mib[IpMib::frag_fails];
      return -1;
    }
    ++ip_mib[IpMib::frag_creates];
  }
  ++ip_mib[IpMib::frag_oks];
  return 0;
}

/// The header of a received datagram, whose data is then cut to the header's total length; none when
/// the header is too short, its checksum is wrong, it is not version 4, or its length does not fit.
std::optional<ip_header> check_header(Packet& datagram) {
  const size_t claimed = peek_ip_header_length(datagram);
  const size_t received = datagram.length();
  if (received < ip_header_length || claimed < ip_header_length || claimed > received ||
      compute_internet_checksum(nullptr, datagram, claimed) != 0) {
    return std::nullopt;
  }
  const std::optional<ip_header> decoded = decode_ip_header(datagram);
  // The length field is not trusted: offset plus length must fit in 16 bits, or reassembly would wrap.
  if (!decoded || decoded->version != ip_version || decoded->length < claimed || decoded->length > received ||
      size_t{decoded->offset} + decoded->length > ip_max_length) {
    return std::nullopt;
  }
  buf_trim(datagram, decoded->length - claimed);
  return decoded;
}

/// A datagram on its way through: its header as it came, which the ICMP errors quote, and as it goes on.
struct Forwarded {
  ip_header as_received;
  ip_header ip;
  OptionResult options;
};

/// Where a forwarded datagram goes next, or none after the sender has been told why not.
struct NextHop {
  iface* out = nullptr;
  uint32_t address = 0;
};

std::optional<NextHop> next_hop_of(const Forwarded& on, const Packet& datagram) {
  route_entry* route = find_route(on.ip.dest);
  if (!route) {
    send_icmp_error(on.as_received, datagram, icmp_type::unreachable, icmp_code::host_unreachable);
    ++ip_mib[IpMib::out_no_routes];
    return std::nullopt;
  }
  ++route->uses;
  const NextHop hop{route->via->forward ? route->via->forward : route->via,
                    route->gateway != 0 ? route->gateway : on.ip.dest};
  if (on.options.strict && hop.address != on.ip.dest) {
    send_icmp_error(on.as_received, datagram, icmp_type::unreachable, icmp_code::source_route_failed);
    ++ip_mib[IpMib::out_no_routes];
    return std::nullopt;
  }
  return hop;
}

/// Sends a datagram that is not the node's on towards its destination, in pieces when the path needs
/// them and the sender allows them.
int forward(Forwarded on, Packet datagram) {
  // A datagram that comes with a TTL of 0 has expired as surely as one that comes with 1.
  if (on.ip.ttl <= 1) {
    send_icmp_error(on.as_received, datagram, icmp_type::time_exceeded, icmp_code::ttl_exceeded);
    ++ip_mib[IpMib::in_hdr_errors];
    return -1;
  }
  --on.ip.ttl;
  on.ip.checksum = checksum_after_ttl_decrement(on.ip.checksum);

  const std::optional<NextHop> hop = next_hop_of(on, datagram);
  if (!hop) return -1;
  const Link link = link_of(on.ip.tos);
  if (route_mtu_for(hop->address) >= on.ip.length) {
    encode_ip_header(on.ip, datagram, on.options.changed ? IpChecksum::compute : IpChecksum::keep);
    return send_on(*hop->out, std::move(datagram), hop->address, link);
  }
  if (on.ip.df) {
    send_icmp_error(on.as_received, datagram, icmp_type::unreachable, icmp_code::fragmentation_needed,
                    hop->out->mtu);
    ++ip_mib[IpMib::frag_fails];
    return -1;
  }
  return fragment_and_send(hop->out, on.ip, std::move(datagram), hop->address, link);
}

}  // namespace

int handle_ip_datagram(iface* from, iface* learn_on, Packet datagram, bool broadcast) {
  if (from) {
    ++ip_mib[IpMib::in_receives];
    ++from->ip_received;
  }
  const std::optional<ip_header> checked = check_header(datagram);
  if (!checked) {
    ++ip_mib[IpMib::in_hdr_errors];
    return -1;
  }
  const ip_header as_received = *checked;
  if (!broadcast && heap_core_left() < quench_level) {
    send_icmp_error(as_received, datagram, icmp_type::source_quench, 0);
  }

  ip_header ip = as_received;
  const OptionResult options = process_options(ip);
  if (options.error_at >= 0) {
    if (!broadcast) {
      send_icmp_error(as_received, datagram, icmp_type::parameter_problem, 0,
                      static_cast<uint32_t>(options.error_at));
    }
    ++ip_mib[IpMib::in_hdr_errors];
    return -1;
  }

  if (is_own_address(ip.dest) || broadcast) {
    if (learn_on) insert_route(ip.source, 32, 0, learn_on, 1, 0, route_private::keep);
    ip_deliver_local(from, ip, std::move(datagram), broadcast);
    return 0;
  }
  if (from) ++ip_mib[IpMib::forw_datagrams];
  return forward(Forwarded{as_received, ip, options}, std::move(datagram));
}

}  // namespace mirt
