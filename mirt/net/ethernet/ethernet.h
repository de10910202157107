#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "mirt/kernel/core/packet.h"
#include "mirt/net/ethernet/address.h"

/// Ethernet II framing: IP and ARP in frames with a type field.
namespace mirt {

struct iface;

constexpr size_t ether_header_length = 14;

/// The frame, without its checksum, is padded to this.
constexpr size_t ether_least_frame = 60;

namespace ether_type {
constexpr uint16_t ip = 0x0800;
constexpr uint16_t arp = 0x0806;
constexpr uint16_t rarp = 0x8035;
}  // namespace ether_type

using EtherAddress = std::array<uint8_t, ether_address_length>;
constexpr EtherAddress ether_broadcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

struct ether_header {
  EtherAddress destination{};
  EtherAddress source{};
  uint16_t type = 0;
};

void ether_header_encode(const ether_header& header, Packet& packet);

/// Takes the 14 bytes off; nothing, and the frame as it was, when it is shorter.
std::optional<ether_header> ether_header_decode(Packet& frame);

/// The send routine of the "Ethernet" type: the next hop through ARP. 0, or -1.
int ether_send(Packet datagram, iface& via, uint32_t gateway, int precedence, int delay, int throughput,
               int reliability);

/// Its output routine: the header, then the interface's raw output.
int ether_output(iface& via, Bytes destination, Bytes source, int type, Packet packet);

/// What the network process hands over of link class 1. May yield.
void ether_input(iface& from, Packet frame);

}  // namespace mirt
