#include "mirt/net/ip/ip_header.h"

#include <algorithm>

namespace mirt {
namespace {

constexpr uint16_t flag_ce = 0x8000;
constexpr uint16_t flag_df = 0x4000;
constexpr uint16_t flag_mf = 0x2000;
constexpr uint16_t offset_mask = 0x1fff;
constexpr size_t checksum_at = 10;

constexpr size_t length_in(uint8_t first_byte) { return size_t{first_byte & 0x0fu} * 4; }

constexpr uint16_t swap_bytes(uint16_t word) { return static_cast<uint16_t>(word << 8 | word >> 8); }

uint64_t pseudo_header_sum(const pseudo_header& pseudo) {
  return uint64_t{pseudo.source >> 16} + (pseudo.source & 0xffff) + (pseudo.dest >> 16) +
         (pseudo.dest & 0xffff) + pseudo.protocol + pseudo.length;
}

}  // namespace

size_t peek_ip_header_length(const Packet& packet) {
  uint8_t first = 0;
  buf_peek(packet, {&first, 1});
  return length_in(first);
}

std::optional<ip_header> decode_ip_header(Packet& packet) {
  std::array<uint8_t, ip_header_length> bytes;
  if (buf_peek(packet, bytes) < bytes.size()) return std::nullopt;
  const size_t length = length_in(bytes[0]);
  if (length < ip_header_length || length > packet.length()) return std::nullopt;

  const uint16_t flags = get_be16(&bytes[6]);
  ip_header header{
      .version = static_cast<uint8_t>(bytes[0] >> 4),
      .tos = bytes[1],
      .length = get_be16(&bytes[2]),
      .id = get_be16(&bytes[4]),
      .offset = static_cast<uint16_t>((flags & offset_mask) * 8),
      .ce = (flags & flag_ce) != 0,
      .df = (flags & flag_df) != 0,
      .mf = (flags & flag_mf) != 0,
      .ttl = bytes[8],
      .protocol = bytes[9],
      .checksum = get_be16(&bytes[checksum_at]),
      .source = get_be32(&bytes[12]),
      .dest = get_be32(&bytes[16]),
      .optlen = static_cast<uint8_t>(length - ip_header_length),
  };
  if (header.optlen > 0) buf_peek(packet, {header.options.data(), header.optlen}, ip_header_length);
  buf_discard(packet, length);
  return header;
}

void encode_ip_header(const ip_header& header, Packet& packet, IpChecksum checksum) {
  const size_t optlen = std::min<size_t>(header.optlen, ip_max_options);
  const MutableBytes bytes = buf_push_header(packet, ip_header_length + optlen);
  const int flags =
      header.offset / 8 | (header.ce ? flag_ce : 0) | (header.df ? flag_df : 0) | (header.mf ? flag_mf : 0);

  uint8_t* at = bytes.data();
  *at++ = static_cast<uint8_t>(size_t{header.version} << 4 | bytes.size() / 4);
  *at++ = header.tos;
  at = put_be16(at, header.length);
  at = put_be16(at, header.id);
  at = put_be16(at, static_cast<uint16_t>(flags));
  *at++ = header.ttl;
  *at++ = header.protocol;
  at = put_be16(at, checksum == IpChecksum::keep ? header.checksum : 0);
  at = put_be32(at, header.source);
  at = put_be32(at, header.dest);
  std::copy_n(header.options.begin(), optlen, at);

  if (checksum == IpChecksum::compute) {
    put_be16(&bytes[checksum_at], static_cast<uint16_t>(~ones_complement_sum(bytes)));
  }
}

uint16_t compute_internet_checksum(const pseudo_header* pseudo, const Packet& packet, size_t length) {
  uint64_t sum = pseudo ? pseudo_header_sum(*pseudo) : 0;
  size_t summed = 0;
  for (const Bytes buffer : packet) {
    if (summed == length) break;
    const Bytes piece = buffer.first(std::min(buffer.size(), length - summed));
    const uint16_t part = ones_complement_sum(piece);
    // After an odd number of bytes, each byte of this piece stands in the other half of its word.
    sum += summed % 2 == 0 ? part : swap_bytes(part);
    summed += piece.size();
  }
  return static_cast<uint16_t>(~checksum_fold(sum));
}

}  // namespace mirt
