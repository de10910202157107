#include "zorv/net/udp/udp_header.h"

namespace zorv {

std::optional<udp_header> decode_udp_header(Packet& packet) {
  const auto bytes = buf_pull<udp_header_length>(packet);
  if (!bytes) return std::nullopt;
  const uint8_t* at = bytes->data();
  return udp_header{.source_port = get_be16(at),
                    .dest_port = get_be16(at + 2),
                    .length = get_be16(at + 4),
                    .checksum = get_be16(at + 6)};
}

void encode_udp_header(const udp_header& header, Packet& packet, const pseudo_header* pseudo) {
  uint8_t* at = put_be16(buf_push_header(packet, udp_header_length).data(), header.source_port);
  at = put_be16(at, header.dest_port);
  at = put_be16(at, header.length);
  put_be16(at, pseudo ? 0 : header.checksum);
  if (!pseudo) return;

  // On the wire 0 means "no checksum", so a real 0 goes in its other one's-complement form.
  const uint16_t checksum = compute_internet_checksum(pseudo, packet);
  put_be16(at, checksum != 0 ? checksum : 0xffff);
}

}  // namespace zorv
