#include "mirt/net/icmp/icmp_header.h"

#include "mirt/net/ip/ip_header.h"

namespace mirt {
namespace {

constexpr size_t checksum_at = 2;

bool has_id(uint8_t type) {
  return type == icmp_type::echo_reply || type == icmp_type::echo_request ||
         (type >= icmp_type::timestamp && type <= icmp_type::info_reply);
}

bool has_mtu(uint8_t type, uint8_t code) {
  return type == icmp_type::unreachable && code == icmp_code::fragmentation_needed;
}

}  // namespace

std::optional<icmp_header> decode_icmp_header(Packet& message) {
  const auto bytes = buf_pull<icmp_header_length>(message);
  if (!bytes) return std::nullopt;
  icmp_header header{.type = (*bytes)[0], .code = (*bytes)[1]};
  const uint8_t* rest = bytes->data() + 4;
  if (has_id(header.type)) {
    header.id = get_be16(rest);
    header.sequence = get_be16(rest + 2);
  } else if (has_mtu(header.type, header.code)) {
    header.mtu = get_be16(rest + 2);
  } else if (header.type == icmp_type::redirect) {
    header.gateway = get_be32(rest);
  } else if (header.type == icmp_type::parameter_problem) {
    header.pointer = rest[0];
  }
  return header;
}

void encode_icmp_header(const icmp_header& header, Packet& data) {
  const MutableBytes bytes = buf_push_header(data, icmp_header_length);
  std::fill(bytes.begin(), bytes.end(), uint8_t{0});
  bytes[0] = header.type;
  bytes[1] = header.code;
  uint8_t* rest = bytes.data() + 4;
  if (has_id(header.type)) {
    put_be16(put_be16(rest, header.id), header.sequence);
  } else if (has_mtu(header.type, header.code)) {
    put_be16(rest + 2, header.mtu);
  } else if (header.type == icmp_type::redirect) {
    put_be32(rest, header.gateway);
  } else if (header.type == icmp_type::parameter_problem) {
    rest[0] = header.pointer;
  }
  put_be16(&bytes[checksum_at], compute_internet_checksum(nullptr, data));
}

}  // namespace mirt
