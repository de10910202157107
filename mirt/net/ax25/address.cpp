#include "mirt/net/ax25/address.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "mirt/kernel/text/text.h"

namespace mirt {
namespace {

constexpr size_t call_length = 6;
constexpr uint8_t shifted_space = ' ' << 1;
constexpr uint8_t ssid_reserved_bits = 0x60;
constexpr uint8_t end_of_address = 0x01;
constexpr int highest_ssid = 15;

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
  parsed[call_length] = static_cast<uint8_t>(ssid_reserved_bits | ssid << 1 | end_of_address);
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
  const int ssid = address[call_length] >> 1 & highest_ssid;
  if (ssid != 0) text += "-" + std::to_string(ssid);
  return text;
}

}  // namespace mirt
