#include "zorv/net/udp/udp.h"

#include "zorv/net/ip/icmp.h"
#include "zorv/net/ip/ip.h"
#include "zorv/net/ip/route.h"
#include "zorv/net/udp/udp_header.h"

namespace zorv {

MibTable<UdpMib, 4> udp_mib{{{{"udpInDatagrams"}, {"udpNoPorts"}, {"udpInErrors"}, {"udpOutDatagrams"}}}};

namespace {

constexpr size_t largest_data = ip_max_length - ip_header_length - udp_header_length;

ControlBlockList<UCB> ports;

UCB* udp_find_port(Endpoint local) {
  return ports.find([&](const UCB& ucb) {
    return ucb.local.port == local.port && (ucb.local.address == local.address || ucb.local.address == 0);
  });
}

/// Takes the header off a datagram that is whole and undamaged.
std::optional<udp_header> take_checked_header(const ip_header& ip, Packet& packet) {
  const pseudo_header pseudo{ip.source, ip.dest, ip_protocol::udp, static_cast<uint16_t>(packet.length())};
  const bool sum_holds = compute_internet_checksum(&pseudo, packet) == 0;
  const auto header = decode_udp_header(packet);
  return header && (sum_holds || header->checksum == 0) ? header : std::nullopt;
}

}  // namespace

const ControlBlockList<UCB>& udp_ports() { return ports; }

UCB* udp_bind_port(Endpoint local, UdpUpcall upcall, int user) {
  // The wait comes first, so that nobody takes the port between the check and the binding.
  Owned<UCB> block = heap_new_wait<UCB>();
  if (udp_find_port(local)) {
    net_error = NetError::connection_exists;
    return nullptr;
  }
  UCB* ucb = ports.add(std::move(block));
  if (!ucb) {
    net_error = NetError::no_memory;
    return nullptr;
  }
  ucb->local = local;
  ucb->upcall = upcall;
  ucb->user = user;
  return ucb;
}

void udp_release_port(UCB& ucb) { ports.remove(ucb); }

int udp_send_datagram(Endpoint local, Endpoint remote, Packet data, uint8_t ttl, uint8_t tos) {
  const size_t data_length = data.length();
  if (data_length > largest_data) {
    net_error = NetError::invalid;
    return -1;
  }
  const auto length = static_cast<uint16_t>(udp_header_length + data_length);
  const uint32_t source = local.address != 0 ? local.address : local_address_towards(remote.address);
  const pseudo_header pseudo{source, remote.address, ip_protocol::udp, length};
  encode_udp_header({.source_port = local.port, .dest_port = remote.port, .length = length}, data, &pseudo);
  ++udp_mib[UdpMib::out_datagrams];
  ip_transmit(source, remote.address, ip_protocol::udp, tos, ttl, std::move(data));
  return static_cast<int>(data_length);
}

std::optional<UdpDatagram> udp_take_datagram(UCB& ucb) {
  if (ucb.rcvq.empty()) {
    net_error = NetError::would_block;
    return std::nullopt;
  }
  UdpDatagram datagram = std::move(*ucb.rcvq.front());
  ucb.rcvq.pop_front();
  return datagram;
}

void handle_udp_datagram(iface* from, const ip_header& ip, Packet packet, bool broadcast) {
  const auto header = take_checked_header(ip, packet);
  if (!header) {
    ++udp_mib[UdpMib::in_errors];
    return;
  }
  UCB* ucb = udp_find_port({broadcast && from ? from->addr : ip.dest, header->dest_port});
  if (!ucb) {
    ++udp_mib[UdpMib::no_ports];
    if (broadcast) return;
    encode_udp_header(*header, packet, nullptr);
    send_icmp_error(ip, packet, {IcmpType::unreachable, icmp_code::port_unreachable});
    return;
  }
  Owned<UdpDatagram> datagram = heap_new<UdpDatagram>();
  if (!datagram) {
    ++udp_mib[UdpMib::in_errors];
    return;
  }
  *datagram = {{ip.source, header->source_port}, std::move(packet)};
  ucb->rcvq.push_back(std::move(datagram));
  ++udp_mib[UdpMib::in_datagrams];
  if (ucb->upcall) ucb->upcall(from, *ucb, ucb->rcvcnt());
}

void udp_release_memory() {
  for (const auto& ucb : ports) {
    for (const auto& datagram : ucb->rcvq) buf_compact(datagram->data);
  }
}

}  // namespace zorv
