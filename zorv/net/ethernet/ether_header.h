#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zorv/kernel/core/packet.h"

/// Ethernet on the wire, and its addresses as text.
namespace zorv {

constexpr size_t ether_address_length = 6;
constexpr size_t ether_header_length = 14;

/// Without the checksum. Shorter frames are padded.
constexpr size_t ether_least_frame = 60;

using EtherAddress = std::array<uint8_t, ether_address_length>;
constexpr EtherAddress ether_broadcast{0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

constexpr bool ether_is_group(const EtherAddress& address) { return address[0] & 1; }

namespace ether_type {
constexpr uint16_t ip = 0x0800;
constexpr uint16_t arp = 0x0806;
constexpr uint16_t rarp = 0x8035;
}  // namespace ether_type

struct ether_header {
  EtherAddress destination{};
  EtherAddress source{};
  uint16_t type = 0;
};

/// Takes the header off the frame; nothing when the frame is shorter than that.
std::optional<ether_header> ether_header_decode(Packet& frame);
void ether_header_encode(const ether_header& header, Packet& payload);

/// The first six bytes, with zeros for any that are missing.
EtherAddress ether_address_of(Bytes bytes);

/// "00:00:c0:12:34:56"
std::string ether_format_addr(Bytes address);

/// Reads up to six hexadecimal values between colons. The bytes after the last one are left as they are.
/// Always true.
bool ether_parse_addr(std::string_view text, MutableBytes address);

}  // namespace zorv
