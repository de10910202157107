#include "mirt/net/tcp/tcp_header.h"

#include <algorithm>

namespace mirt {
namespace {

constexpr size_t checksum_offset = 16;

constexpr uint8_t option_end = 0;
constexpr uint8_t option_nop = 1;
constexpr uint8_t option_mss = 2;
constexpr uint8_t option_mss_length = 4;

constexpr uint8_t congest_bit = 0x40;
constexpr uint8_t urg_bit = 0x20;
constexpr uint8_t ack_bit = 0x10;
constexpr uint8_t psh_bit = 0x08;
constexpr uint8_t rst_bit = 0x04;
constexpr uint8_t syn_bit = 0x02;
constexpr uint8_t fin_bit = 0x01;

TcpFlags decode_flags(uint8_t byte) {
  const auto has = [byte](uint8_t bit) { return (byte & bit) != 0; };
  return {.congest = has(congest_bit),
          .urg = has(urg_bit),
          .ack = has(ack_bit),
          .psh = has(psh_bit),
          .rst = has(rst_bit),
          .syn = has(syn_bit),
          .fin = has(fin_bit)};
}

uint8_t encode_flags(const TcpFlags& flags) {
  return static_cast<uint8_t>(flags.congest * congest_bit | flags.urg * urg_bit | flags.ack * ack_bit |
                              flags.psh * psh_bit | flags.rst * rst_bit | flags.syn * syn_bit |
                              flags.fin * fin_bit);
}

// An option whose length byte is 0 or 1 still moves the walk on by two, so that it cannot stall.
uint16_t find_mss(Bytes options) {
  uint16_t mss = 0;
  while (!options.empty() && options[0] != option_end) {
    if (options[0] == option_nop) {
      options = options.subspan(1);
      continue;
    }
    const size_t length = options.size() < 2 ? 2 : std::max<size_t>(options[1], 2);
    if (length > options.size()) break;
    if (options[0] == option_mss && length == option_mss_length) mss = get_be16(&options[2]);
    options = options.subspan(length);
  }
  return mss;
}

bool has_raw_options(const tcp_header& header) {
  return header.optlen > 0 && header.optlen <= tcp_max_options;
}

}  // namespace

size_t tcp_header::header_length() const {
  if (has_raw_options(*this)) return tcp_header_length + optlen;
  return tcp_header_length + (mss != 0 ? option_mss_length : 0);
}

std::optional<tcp_header> decode_tcp_header(Packet& packet) {
  std::array<uint8_t, tcp_header_length> bytes;
  if (buf_peek(packet, bytes) < bytes.size()) return std::nullopt;
  const size_t length = (bytes[12] >> 4) * size_t{4};
  if (length < tcp_header_length || length > packet.length()) return std::nullopt;

  tcp_header header{.source = get_be16(&bytes[0]),
                    .dest = get_be16(&bytes[2]),
                    .seq = {get_be32(&bytes[4])},
                    .ack = {get_be32(&bytes[8])},
                    .flags = decode_flags(bytes[13]),
                    .wnd = get_be16(&bytes[14]),
                    .checksum = get_be16(&bytes[checksum_offset]),
                    .up = get_be16(&bytes[18]),
                    .optlen = static_cast<uint8_t>(length - tcp_header_length)};
  buf_discard(packet, tcp_header_length);
  if (header.optlen > 0) {
    const MutableBytes options(header.options.data(), header.optlen);
    buf_pull_bytes(packet, options);
    header.mss = find_mss(options);
  }
  return header;
}

void encode_tcp_header(const tcp_header& header, Packet& packet, const pseudo_header* pseudo) {
  const MutableBytes bytes = buf_push_header(packet, header.header_length());
  uint8_t* at = put_be16(bytes.data(), header.source);
  at = put_be16(at, header.dest);
  at = put_be32(at, header.seq.value);
  at = put_be32(at, header.ack.value);
  *at++ = static_cast<uint8_t>(bytes.size() / 4 << 4);
  *at++ = encode_flags(header.flags);
  at = put_be16(at, header.wnd);
  at = put_be16(at, pseudo ? 0 : header.checksum);
  at = put_be16(at, header.up);
  if (has_raw_options(header)) {
    std::copy_n(header.options.begin(), header.optlen, at);
  } else if (header.mss != 0) {
    *at++ = option_mss;
    *at++ = option_mss_length;
    put_be16(at, header.mss);
  }
  if (pseudo) put_be16(&bytes[checksum_offset], compute_internet_checksum(pseudo, packet, pseudo->length));
}

}  // namespace mirt
