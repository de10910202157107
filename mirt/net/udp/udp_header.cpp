#include "mirt/net/udp/udp_header.h"

#include <array>

#include "mirt/kernel/core/bytes.h"

namespace mirt {
namespace {

constexpr size_t checksum_offset = 6;

}  // namespace

void encode_udp_header(const udp_header& header, Packet& data, const pseudo_header& pseudo) {
  const MutableBytes bytes = buf_push_header(data, udp_header_length);
  put_be16(&bytes[0], header.source);
  put_be16(&bytes[2], header.dest);
  put_be16(&bytes[4], header.length);
  put_be16(&bytes[checksum_offset], 0);
  const uint16_t sum = compute_internet_checksum(&pseudo, data);
  put_be16(&bytes[checksum_offset], sum == 0 ? 0xffff : sum);
}

std::optional<udp_header> decode_udp_header(const Packet& packet) {
  std::array<uint8_t, udp_header_length> bytes;
  if (buf_peek(packet, bytes) < bytes.size()) return std::nullopt;
  return udp_header{get_be16(&bytes[0]), get_be16(&bytes[2]), get_be16(&bytes[4]),
                    get_be16(&bytes[checksum_offset])};
}

}  // namespace mirt
