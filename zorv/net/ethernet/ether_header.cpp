#include "zorv/net/ethernet/ether_header.h"

#include <algorithm>

#include "zorv/kernel/text/text.h"

namespace zorv {

std::optional<ether_header> ether_header_decode(Packet& frame) {
  const auto bytes = buf_pull<ether_header_length>(frame);
  if (!bytes) return std::nullopt;
  return ether_header{.destination = ether_address_of(*bytes),
                      .source = ether_address_of(Bytes(*bytes).subspan(ether_address_length)),
                      .type = get_be16(bytes->data() + 2 * ether_address_length)};
}

void ether_header_encode(const ether_header& header, Packet& payload) {
  uint8_t* at = buf_push_header(payload, ether_header_length).data();
  at = std::copy(header.destination.begin(), header.destination.end(), at);
  at = std::copy(header.source.begin(), header.source.end(), at);
  put_be16(at, header.type);
}

EtherAddress ether_address_of(Bytes bytes) {
  EtherAddress address{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), address.size()), address.begin());
  return address;
}

std::string ether_format_addr(Bytes address) {
  const EtherAddress a = ether_address_of(address);
  return strprintf("%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
}

bool ether_parse_addr(std::string_view text, MutableBytes address) {
  for (uint8_t& byte : address.first(std::min(address.size(), ether_address_length))) {
    byte = static_cast<uint8_t>(parse_hex_long(text));
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  return true;
}

}  // namespace zorv
