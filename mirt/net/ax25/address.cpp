#include "mirt/net/ax25/address.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "mirt/kernel/text/text.h"

namespace mirt {
namespace {

constexpr size_t call_length = ax25_call_length;
constexpr size_t ssid_byte = call_length;
constexpr uint8_t shifted_space = ' ' << 1;
constexpr int highest_ssid = 15;

// The SSID byte, from its high bit down.
constexpr uint8_t high_bit = 0x80;
constexpr uint8_t reserved_bits = 0x60;
constexpr uint8_t dama_clear = 0x20;
constexpr uint8_t ssid_bits = 0x1e;
constexpr uint8_t end_of_address = 0x01;

void set_bit(uint8_t& byte, uint8_t bit, bool on) {
  byte = static_cast<uint8_t>(on ? byte | bit : byte & ~bit);
}

}  // namespace

int ax25_text_to_addr(MutableBytes address, std::string_view text) {
  if (text.empty() || address.size() < ax25_address_length) return -1;
  const size_t dash = text.find('-');
  const std::string_view call = text.substr(0, dash);
  if (call.size() > call_length) return -1;
  int32_t ssid = 0;
  if (dash != std::string_view::npos) ssid = string_to_long(text.substr(dash + 1));
  if (ssid < 0 || ssid > highest_ssid) return -1;

  std::array<uint8_t, ax25_address_length> parsed;
  parsed.fill(shifted_space);
  for (size_t i = 0; i < call.size(); ++i) {
    parsed[i] = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(call[i])) << 1);
  }
  parsed[ssid_byte] = static_cast<uint8_t>(reserved_bits | ssid << 1 | end_of_address);
  std::copy(parsed.begin(), parsed.end(), address.begin());
  return 0;
}

std::string ax25_addr_to_text(Bytes address) {
  std::string text;
  if (address.size() < ax25_address_length) return text;
  for (size_t i = 0; i < call_length; ++i) {
    const auto c = static_cast<char>(address[i] >> 1);
    if (c != ' ') text += c;
  }
  const int ssid = address[ssid_byte] >> 1 & highest_ssid;
  if (ssid != 0) text += "-" + std::to_string(ssid);
  return text;
}

bool ax25_addr_equal(const uint8_t* a, const uint8_t* b) {
  return std::equal(a, a + call_length, b) && (a[ssid_byte] & ssid_bits) == (b[ssid_byte] & ssid_bits);
}

void ax25_addr_copy(uint8_t* to, const uint8_t* from) {
  std::copy(from, from + call_length, to);
  to[ssid_byte] = static_cast<uint8_t>((from[ssid_byte] & ssid_bits) | reserved_bits);
}

void ax25_addr_set_call(uint8_t* to, const uint8_t* from) { std::copy(from, from + call_length, to); }

void ax25_addr_normalise(uint8_t* address) {
  address[ssid_byte] = static_cast<uint8_t>((address[ssid_byte] & ssid_bits) | reserved_bits);
}

void ax25_addr_base(uint8_t* address) { address[ssid_byte] = reserved_bits; }

int ax25_addr_ssid(const uint8_t* address) { return (address[ssid_byte] & ssid_bits) >> 1; }

void ax25_addr_set_ssid(uint8_t* address, int ssid) {
  address[ssid_byte] = static_cast<uint8_t>((address[ssid_byte] & ~ssid_bits) | ((ssid << 1) & ssid_bits));
}

bool ax25_addr_high_bit(const uint8_t* address) { return (address[ssid_byte] & high_bit) != 0; }

void ax25_addr_set_high_bit(uint8_t* address, bool on) { set_bit(address[ssid_byte], high_bit, on); }

bool ax25_addr_is_last(const uint8_t* address) { return (address[ssid_byte] & end_of_address) != 0; }

void ax25_addr_set_last(uint8_t* address, bool on) { set_bit(address[ssid_byte], end_of_address, on); }

bool ax25_addr_dama_master(const uint8_t* address) { return (address[ssid_byte] & dama_clear) == 0; }

}  // namespace mirt
