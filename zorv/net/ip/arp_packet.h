#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zorv/kernel/core/packet.h"

/// ARP on the wire (RFC 826), and what it knows of each kind of link.
namespace zorv {

/// A received packet can have any other value too.
enum class ArpHardware : uint16_t { netrom = 0, ethernet = 1, ax25 = 3, arcnet = 7, appletalk = 8 };
enum class ArpOperation : uint16_t { request = 1, reply = 2, reverse_request = 3, reverse_reply = 4 };

/// The address of a station on a link of any kind.
class LinkAddress {
 public:
  static constexpr size_t max_length = 16;

  /// That many zeros; or the bytes, cut or filled with zeros to that length.
  explicit LinkAddress(size_t length = 0, Bytes bytes = {}) : length_(std::min(length, max_length)) {
    std::copy_n(bytes.begin(), std::min(bytes.size(), length_), bytes_.begin());
  }

  Bytes bytes() const { return {bytes_.data(), length_}; }
  MutableBytes bytes() { return {bytes_.data(), length_}; }
  operator Bytes() const { return bytes(); }
  size_t length() const { return length_; }
  bool operator==(const LinkAddress&) const = default;

 private:
  std::array<uint8_t, max_length> bytes_{};
  size_t length_;
};

struct arp_hardware_type {
  size_t address_length;
  uint16_t ip_type;  ///< the link's own numbers for IP, ARP and reverse ARP
  uint16_t arp_type;
  uint16_t rarp_type;
  uint32_t pending_ms;  ///< how long an answer is waited for
  Bytes broadcast;
  std::string (*format_address)(Bytes address);
  bool (*parse_address)(std::string_view text, MutableBytes address);
};

/// The row of `arp_hardware_types`; null for all but Ethernet and AX.25.
const arp_hardware_type* find_arp_hardware_type(ArpHardware hardware);

/// "10 Mb Ethernet" and so on, or the number.
std::string arp_hardware_name(ArpHardware hardware);

constexpr uint8_t arp_ip_address_length = 4;

/// The two link addresses have the same length.
struct arp_packet {
  ArpHardware hardware = ArpHardware::ethernet;
  uint16_t protocol = 0;
  ArpOperation operation = ArpOperation::request;
  LinkAddress sender_link;
  uint32_t sender_ip = 0;
  LinkAddress target_link;
  uint32_t target_ip = 0;
};

/// Takes it off the packet. Nothing when it is cut short, its link addresses are longer than 16 bytes or
/// its protocol addresses are not 4 bytes long.
std::optional<arp_packet> decode_arp_packet(Packet& packet);

/// False when memory is short.
Packet encode_arp_packet(const arp_packet& arp);

}  // namespace zorv
