#include "mirt/net/ip/ip_header.h"

#include <algorithm>

namespace mirt {
namespace {

/// Where each field of the fixed part of the header stands.
namespace at {
constexpr size_t version_ihl = 0;
constexpr size_t tos = 1;
constexpr size_t total_length = 2;
constexpr size_t id = 4;
constexpr size_t flags_offset = 6;
constexpr size_t ttl = 8;
constexpr size_t protocol = 9;
constexpr size_t checksum = 10;
constexpr size_t source = 12;
constexpr size_t dest = 16;
}  // namespace at

/// The flags share a word with the fragment offset, which counts 8-byte units.
namespace flag {
constexpr uint16_t congestion = 0x8000;
constexpr uint16_t dont_fragment = 0x4000;
constexpr uint16_t more_fragments = 0x2000;
}  // namespace flag
constexpr uint16_t offset_units = 0x1fff;
constexpr size_t offset_unit = 8;

/// The header length field counts 32-bit words.
constexpr size_t header_bytes(uint8_t version_ihl) { return size_t{version_ihl & 0x0fu} * 4; }

uint16_t flags_word(const ip_header& header) {
  auto word = static_cast<uint16_t>(header.offset / offset_unit);
  if (header.ce) word |= flag::congestion;
  if (header.df) word |= flag::dont_fragment;
  if (header.mf) word |= flag::more_fragments;
  return word;
}

/// Every field of the fixed part; the options are left to the caller.
ip_header read_fixed_part(const std::array<uint8_t, ip_header_length>& fixed) {
  ip_header header;
  header.version = static_cast<uint8_t>(fixed[at::version_ihl] >> 4);
  header.tos = fixed[at::tos];
  header.length = get_be16(&fixed[at::total_length]);
  header.id = get_be16(&fixed[at::id]);
  const uint16_t word = get_be16(&fixed[at::flags_offset]);
  header.ce = (word & flag::congestion) != 0;
  header.df = (word & flag::dont_fragment) != 0;
  header.mf = (word & flag::more_fragments) != 0;
  header.offset = static_cast<uint16_t>((word & offset_units) * offset_unit);
  header.ttl = fixed[at::ttl];
  header.protocol = fixed[at::protocol];
  header.checksum = get_be16(&fixed[at::checksum]);
  header.source = get_be32(&fixed[at::source]);
  header.dest = get_be32(&fixed[at::dest]);
  return header;
}

uint16_t byte_swapped(uint16_t word) { return static_cast<uint16_t>(word >> 8 | word << 8); }

/// The pseudo header's six words: the halves of both addresses, the protocol and the length.
uint64_t sum_of(const pseudo_header& pseudo) {
  const uint64_t addresses =
      uint64_t{pseudo.source & 0xffff} + (pseudo.source >> 16) + (pseudo.dest & 0xffff) + (pseudo.dest >> 16);
  return addresses + pseudo.protocol + pseudo.length;
}

}  // namespace

size_t peek_ip_header_length(const Packet& packet) {
  uint8_t version_ihl = 0;
  buf_peek(packet, {&version_ihl, 1});
  return header_bytes(version_ihl);
}

std::optional<ip_header> peek_ip_header(const Packet& packet) {
  std::array<uint8_t, ip_header_length> fixed;
  if (buf_peek(packet, fixed) < fixed.size()) return std::nullopt;
  return read_fixed_part(fixed);
}

std::optional<ip_header> decode_ip_header(Packet& packet) {
  std::array<uint8_t, ip_header_length> fixed;
  if (buf_peek(packet, fixed) < fixed.size()) return std::nullopt;
  const size_t length = header_bytes(fixed[at::version_ihl]);
  if (length < ip_header_length || length > packet.length()) return std::nullopt;

  ip_header header = read_fixed_part(fixed);
  header.optlen = static_cast<uint8_t>(length - ip_header_length);
  buf_peek(packet, std::span(header.options).first(header.optlen), ip_header_length);
  buf_discard(packet, length);
  return header;
}

void encode_ip_header(const ip_header& header, Packet& packet, IpChecksum checksum) {
  const size_t optlen = std::min<size_t>(header.optlen, ip_max_options);
  const MutableBytes out = buf_push_header(packet, ip_header_length + optlen);
  out[at::version_ihl] = static_cast<uint8_t>(header.version << 4 | out.size() / 4);
  out[at::tos] = header.tos;
  put_be16(&out[at::total_length], header.length);
  put_be16(&out[at::id], header.id);
  put_be16(&out[at::flags_offset], flags_word(header));
  out[at::ttl] = header.ttl;
  out[at::protocol] = header.protocol;
  put_be32(&out[at::source], header.source);
  put_be32(&out[at::dest], header.dest);
  std::copy_n(header.options.begin(), optlen, out.begin() + ip_header_length);

  // The sum is taken with the checksum field 0, over the header and its options alone.
  put_be16(&out[at::checksum], 0);
  const uint16_t value =
      checksum == IpChecksum::keep ? header.checksum : static_cast<uint16_t>(~ones_complement_sum(out));
  put_be16(&out[at::checksum], value);
}

uint16_t compute_internet_checksum(const pseudo_header* pseudo, const Packet& packet, size_t length) {
  uint64_t sum = pseudo ? sum_of(*pseudo) : 0;
  size_t left = length;
  bool odd = false;  // an odd number of bytes summed so far
  for (const Bytes buffer : packet) {
    if (left == 0) break;
    const Bytes piece = buffer.first(std::min(buffer.size(), left));
    // After an odd byte, this buffer's words straddle the words of the whole: its bytes swap halves.
    const uint16_t words = ones_complement_sum(piece);
    sum += odd ? byte_swapped(words) : words;
    odd ^= piece.size() % 2 != 0;
    left -= piece.size();
  }
  return static_cast<uint16_t>(~checksum_fold(sum));
}

}  // namespace mirt
