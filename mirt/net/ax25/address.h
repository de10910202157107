#pragma once

#include <string>
#include <string_view>

#include "mirt/kernel/core/bytes.h"

/// AX.25 addresses: six characters shifted left one bit, spaces for the rest, then the SSID byte.
namespace mirt {

constexpr size_t ax25_address_length = 7;

/// "CALL" or "CALL-SSID", lower case upper-cased, into the 7 bytes of `address`, with the end-of-address
/// bit set. -1, and `address` as it was, for no call, a call longer than six or an SSID above 15.
int ax25_text_to_addr(MutableBytes address, std::string_view text);

/// The call without its spaces, and "-SSID" when that is not 0.
std::string ax25_addr_to_text(Bytes address);

}  // namespace mirt
