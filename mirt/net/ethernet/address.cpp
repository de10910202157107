#include "mirt/net/ethernet/address.h"

#include <cctype>

#include "mirt/kernel/text/text.h"

namespace mirt {

std::string ether_format_addr(Bytes address) {
  if (address.size() < ether_address_length) return {};
  return strprintf("%02x:%02x:%02x:%02x:%02x:%02x", address[0], address[1], address[2], address[3],
                   address[4], address[5]);
}

int ether_parse_addr(MutableBytes address, std::string_view text) {
  size_t at = 0;
  for (size_t i = 0; i < ether_address_length && i < address.size(); ++i) {
    unsigned value = 0;
    while (at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at]))) {
      const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at++])));
      value = (value << 4 | static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10)) & 0xFF;
    }
    address[i] = static_cast<uint8_t>(value);
    if (at >= text.size() || text[at] != ':') break;
    ++at;
  }
  return 0;
}

}  // namespace mirt
