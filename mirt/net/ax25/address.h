#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "mirt/kernel/core/bytes.h"

/// AX.25 addresses: six characters shifted left one bit, spaces for the rest, then the SSID byte. This file
/// alone knows the bits of the SSID byte; everything else asks through the calls below.
namespace mirt {

/// The six characters of the call, then the SSID byte.
constexpr size_t ax25_call_length = 6;
constexpr size_t ax25_address_length = ax25_call_length + 1;

using Ax25Address = std::array<uint8_t, ax25_address_length>;

/// A call of six characters, padded with spaces, with SSID 0: the form of the node's fixed calls.
constexpr Ax25Address ax25_addr_constant(const char (&call)[7]) {
  Ax25Address address{};
  for (size_t i = 0; i < ax25_call_length; ++i) address[i] = static_cast<uint8_t>(call[i] << 1);
  address[ax25_call_length] = 0x60;  // the reserved bits, set
  return address;
}

/// "CALL" or "CALL-SSID", lower case upper-cased, into the 7 bytes of `address`, with the end-of-address
/// bit set. -1, and `address` as it was, for no call, a call longer than six or an SSID above 15.
int ax25_text_to_addr(MutableBytes address, std::string_view text);

/// The call without its spaces, and "-SSID" when that is not 0.
std::string ax25_addr_to_text(Bytes address);

/// Whether two addresses name the same station: the calls and the SSIDs, nothing else.
bool ax25_addr_equal(const uint8_t* a, const uint8_t* b);

/// The call and SSID of `from`, with the reserved bits set and the C, H and end bits clear.
void ax25_addr_copy(uint8_t* to, const uint8_t* from);

/// The call of `from`, leaving the SSID byte of `to` as it is.
void ax25_addr_set_call(uint8_t* to, const uint8_t* from);

/// The address itself, as `ax25_addr_copy` leaves it: the end bit and the C or H bit go, the reserved bits
/// are set.
void ax25_addr_normalise(uint8_t* address);

/// The address with SSID 0 and nothing else in its SSID byte: what a set of base calls holds.
void ax25_addr_base(uint8_t* address);

/// The SSID, 0 to 15, and setting it, the other bits of the SSID byte as they are.
int ax25_addr_ssid(const uint8_t* address);
void ax25_addr_set_ssid(uint8_t* address, int ssid);

/// The high bit of the SSID byte: the C bit of a destination or a source, the has-been-repeated bit of a
/// digipeater.
bool ax25_addr_high_bit(const uint8_t* address);
void ax25_addr_set_high_bit(uint8_t* address, bool on);

/// The end-of-address bit, set in the last address of a field only.
bool ax25_addr_is_last(const uint8_t* address);
void ax25_addr_set_last(uint8_t* address, bool on);

/// A source that clears the low reserved bit is a DAMA master.
bool ax25_addr_dama_master(const uint8_t* address);

}  // namespace mirt
