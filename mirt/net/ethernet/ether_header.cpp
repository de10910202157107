#include "mirt/net/ethernet/ether_header.h"

#include <algorithm>
#include <cctype>

#include "mirt/kernel/text/text.h"

namespace mirt {

void ether_header_encode(const ether_header& header, Packet& packet) {
  const MutableBytes bytes = buf_push_header(packet, ether_header_length);
  std::copy(header.destination.begin(), header.destination.end(), bytes.begin());
  std::copy(header.source.begin(), header.source.end(), bytes.begin() + ether_address_length);
  put_be16(&bytes[2 * ether_address_length], header.type);
}

std::optional<ether_header> ether_header_decode(Packet& frame) {
  const auto bytes = buf_pull<ether_header_length>(frame);
  if (!bytes) return std::nullopt;
  ether_header header;
  std::copy_n(bytes->begin(), ether_address_length, header.destination.begin());
  std::copy_n(bytes->begin() + ether_address_length, ether_address_length, header.source.begin());
  header.type = get_be16(bytes->data() + 2 * ether_address_length);
  return header;
}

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
