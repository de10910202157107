#include "zorv/net/ip/arp_packet.h"

#include "zorv/kernel/text/name_table.h"
#include "zorv/net/ax25/callsign.h"
#include "zorv/net/ethernet/ether_header.h"

namespace zorv {
namespace {

constexpr size_t fixed_part_length = 8;

/// Room for the link's header, so that it needs no buffer of its own.
constexpr size_t link_headroom = 32;

struct HardwareRow {
  ArpHardware hardware;
  arp_hardware_type type;
};

constexpr HardwareRow arp_hardware_types[] = {
    {ArpHardware::ethernet,
     {ether_address_length, ether_type::ip, ether_type::arp, ether_type::rarp, 1'000, ether_broadcast,
      ether_format_addr, ether_parse_addr}},
    {ArpHardware::ax25,
     {callsign_length, 0xcc, 0xcd, 0xce, 10'000, qst_call, ax25_format_addr, ax25_parse_addr}},
};

constexpr const char* hardware_names[] = {
    "NET/ROM", "10 Mb Ethernet", "3 Mb Ethernet", "AX.25", "Pronet", "Chaos", "", "Arcnet", "Appletalk",
};

uint8_t* put_station(uint8_t* at, Bytes link_address, uint32_t ip_address) {
  return put_be32(std::copy(link_address.begin(), link_address.end(), at), ip_address);
}

}  // namespace

const arp_hardware_type* find_arp_hardware_type(ArpHardware hardware) {
  for (const auto& row : arp_hardware_types) {
    if (row.hardware == hardware) return &row.type;
  }
  return nullptr;
}

std::string arp_hardware_name(ArpHardware hardware) {
  return name_or_number(hardware_names, static_cast<unsigned>(hardware));
}

std::optional<arp_packet> decode_arp_packet(Packet& packet) {
  const auto fixed = buf_pull<fixed_part_length>(packet);
  if (!fixed) return std::nullopt;
  const size_t link_length = (*fixed)[4];
  if (link_length > LinkAddress::max_length || (*fixed)[5] != arp_ip_address_length ||
      packet.length() < 2 * (link_length + arp_ip_address_length)) {
    return std::nullopt;
  }

  arp_packet arp{
      .hardware = ArpHardware{get_be16(&(*fixed)[0])},
      .protocol = get_be16(&(*fixed)[2]),
      .operation = ArpOperation{get_be16(&(*fixed)[6])},
      .sender_link = LinkAddress(link_length),
      .target_link = LinkAddress(link_length),
  };
  buf_pull_bytes(packet, arp.sender_link.bytes());
  arp.sender_ip = buf_pull_be32(packet);
  buf_pull_bytes(packet, arp.target_link.bytes());
  arp.target_ip = buf_pull_be32(packet);
  return arp;
}

Packet encode_arp_packet(const arp_packet& arp) {
  const size_t link_length = arp.sender_link.length();
  const size_t length = fixed_part_length + 2 * (link_length + arp_ip_address_length);
  Packet packet = buf_alloc(length, link_headroom);
  if (!packet) return packet;

  uint8_t* at = packet.room().data();
  at = put_be16(at, static_cast<uint16_t>(arp.hardware));
  at = put_be16(at, arp.protocol);
  *at++ = static_cast<uint8_t>(link_length);
  *at++ = arp_ip_address_length;
  at = put_be16(at, static_cast<uint16_t>(arp.operation));
  at = put_station(at, arp.sender_link, arp.sender_ip);
  put_station(at, LinkAddress(link_length, arp.target_link), arp.target_ip);
  packet.commit(length);
  return packet;
}

}  // namespace zorv
