#pragma once

#include <cstdint>
#include <string>
#include <string_view>

/// IP addresses, which are numbers in host order throughout, and their text.
namespace zorv {

constexpr unsigned address_bits = 32;

/// The mask with that many top bits set; `bits` is at most 32.
constexpr uint32_t prefix_mask(unsigned bits) {
  return bits == 0 ? 0 : ~uint32_t{0} << (address_bits - bits);
}

/// "44.130.2.1"
std::string format_dotted_address(uint32_t address);

/// The host's name while `domain translate` is on and it has one, else the dotted quad. May wait.
std::string format_address(uint32_t address);

/// "44.0.0.1:smtp", with the address as above. May wait.
std::string format_socket(uint32_t address, uint16_t port);

/// Reads up to four numbers between dots, skipping whatever else precedes each. Missing parts are 0, and
/// nothing is checked.
uint32_t parse_dotted_address(std::string_view text);

/// Four characters by which a table sorts in address order: the bytes up to the first zero, after blanks.
std::string address_sort_key(uint32_t address);

/// For a single host: the start of its name when it is shown by name, else as above. May wait.
std::string host_sort_key(uint32_t address);

}  // namespace zorv
