#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mirt/net/endpoint.h"

/// IP addresses, which are 32-bit numbers in host order throughout, and handles as text.
namespace mirt {

constexpr unsigned address_bits = 32;

/// The mask with that many top bits set; `bits` is at most 32.
constexpr uint32_t prefix_mask(unsigned bits) {
  return bits == 0 ? 0 : ~uint32_t{0} << (address_bits - bits);
}

/// "44.130.1.2", the most significant byte first.
std::string format_dotted_quad(uint32_t address);

/// How every display shows an address: with `domain translate` on, at most 16 characters of the name
/// that the host cache has for it, else the dotted quad.
std::string format_address(uint32_t address);

/// "44.130.1.2:smtp": the address as above, then the port's well-known name or its number.
std::string format_socket(const internet_socket& socket);

/// Up to four decimal numbers separated by dots, the first in the top byte; whatever is not a digit
/// before a number is skipped, and reading stops at a number that no dot follows. Missing parts are 0,
/// and a part above 255 spills into the byte above it. 0 for no text.
uint32_t parse_dotted_quad(std::string_view text);

/// A hexadecimal number, as the status displays print handles: each character counts in its low 7
/// bits, an 'x' anywhere is skipped, and the first character that is not a hex digit ends it.
uint32_t parse_hex_text(std::string_view text);

}  // namespace mirt
