#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zorv/kernel/core/bytes.h"
#include "zorv/kernel/text/text.h"

namespace zorv {

/// A station's address as it stands in a frame: six characters, padded with spaces and each shifted left
/// by one bit, then the SSID byte. `Callsign{}` is an empty slot. Compare with `ax25_addr_equal`.
using Callsign = std::array<uint8_t, 7>;

constexpr size_t callsign_length = 7;
constexpr size_t callsign_characters = 6;
constexpr size_t ssid_index = 6;

/// The bits of the SSID byte.
namespace ssid_bits {
constexpr uint8_t last_address = 0x01;
constexpr uint8_t ssid = 0x1e;
constexpr uint8_t reserved = 0x60;
constexpr uint8_t command = 0x80;   ///< in the destination and the source
constexpr uint8_t repeated = 0x80;  ///< in a digipeater
}  // namespace ssid_bits

/// From up to six characters and an SSID of 0 to 15.
constexpr Callsign make_callsign(std::string_view name, int ssid = 0) {
  Callsign call{};
  for (size_t i = 0; i < callsign_characters; ++i) {
    call[i] = static_cast<uint8_t>((i < name.size() ? to_upper(name[i]) : ' ') << 1);
  }
  call[ssid_index] = static_cast<uint8_t>(ssid << 1 | ssid_bits::reserved);
  return call;
}

constexpr bool callsign_empty(const Callsign& call) { return call[0] == 0; }

/// Where IP and ARP broadcasts, the mailbox's mail-for lists and beacons are sent.
inline constexpr Callsign qst_call = make_callsign("QST");
inline constexpr Callsign mail_call = make_callsign("MAIL");
inline constexpr Callsign id_call = make_callsign("ID");

/// Whether the callsign addresses all stations.
bool is_broadcast_call(const Callsign& call);

/// Reads "CALL" or "CALL-n", in either case.
std::optional<Callsign> ax25_text_to_addr(std::string_view text);
std::string ax25_addr_to_text(const Callsign& call);

/// Compares the characters and the SSID, but none of the flag bits.
bool ax25_addr_equal(const Callsign& a, const Callsign& b);

/// Compares the characters only.
bool ax25_same_name(const Callsign& a, const Callsign& b);

/// Whether one of the node's callsign settings holds that address. An empty one holds none.
inline bool callsign_matches(const Callsign& slot, const Callsign& address) {
  return !callsign_empty(slot) && ax25_addr_equal(slot, address);
}

/// A hardware address as a callsign: empty unless it has seven bytes.
Callsign callsign_of(Bytes address);

/// The two conversions in the form that the encapsulation and ARP tables take.
std::string ax25_format_addr(Bytes address);
bool ax25_parse_addr(std::string_view text, MutableBytes address);

}  // namespace zorv
