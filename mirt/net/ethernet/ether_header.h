#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mirt/kernel/core/bytes.h"
#include "mirt/kernel/core/packet.h"

/// Ethernet on the wire, and its addresses as text.
namespace mirt {

constexpr size_t ether_address_length = 6;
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

/// "00:a0:24:12:34:56", in lower case.
std::string ether_format_addr(Bytes address);

/// Hexadecimal numbers between colons into the bytes in turn, up to six; the bytes after the last
/// number keep their value. Always 0.
int ether_parse_addr(MutableBytes address, std::string_view text);

}  // namespace mirt
