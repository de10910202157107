#include "mirt/net/tcp/tcp_header.h"

#include <algorithm>

namespace mirt {
namespace {

/// Where each field of the fixed part stands, counted from the source port.
namespace field {
constexpr size_t source_port = 0;
constexpr size_t dest_port = 2;
constexpr size_t sequence = 4;
constexpr size_t acknowledgment = 8;
constexpr size_t data_offset = 12;  ///< in the high nibble, counting 32-bit words
constexpr size_t flags = 13;
constexpr size_t window = 14;
constexpr size_t checksum = 16;
constexpr size_t urgent = 18;
}  // namespace field

/// The option kinds the node reads or writes; every other kind is passed over by its length.
enum class Option : uint8_t { end_of_list = 0, no_operation = 1, max_segment_size = 2 };
constexpr size_t max_segment_size_length = 4;
constexpr size_t least_option_length = 2;

/// Each flag and its bit in the flags byte, from CE down to FIN.
struct FlagBit {
  bool TcpFlags::*flag;
  uint8_t bit;
};
constexpr FlagBit flag_bits[] = {
    {&TcpFlags::congest, 0x40}, {&TcpFlags::urg, 0x20}, {&TcpFlags::ack, 0x10}, {&TcpFlags::psh, 0x08},
    {&TcpFlags::rst, 0x04},     {&TcpFlags::syn, 0x02}, {&TcpFlags::fin, 0x01},
};

bool is(uint8_t kind, Option option) { return kind == static_cast<uint8_t>(option); }

size_t header_bytes(uint8_t data_offset) { return (size_t{data_offset} >> 4) * 4; }

/// Options as given are sent as they stand; only without them does a set MSS make an option of its own.
bool sends_given_options(const tcp_header& header) {
  return header.optlen >= 1 && header.optlen <= tcp_max_options;
}

/// The fixed part, everything but the options.
tcp_header read_fixed_part(const std::array<uint8_t, tcp_header_length>& wire) {
  tcp_header header;
  header.source = get_be16(&wire[field::source_port]);
  header.dest = get_be16(&wire[field::dest_port]);
  header.seq = Seq{get_be32(&wire[field::sequence])};
  header.ack = Seq{get_be32(&wire[field::acknowledgment])};
  for (const FlagBit& each : flag_bits) header.flags.*each.flag = (wire[field::flags] & each.bit) != 0;
  header.window = get_be16(&wire[field::window]);
  header.checksum = get_be16(&wire[field::checksum]);
  header.urgent = get_be16(&wire[field::urgent]);
  return header;
}

/// The MSS the peer offers among its options, or 0. An option that claims fewer than two bytes is
/// passed over as two, so that a bad length cannot hold the walk in place; one that runs past the end
/// of the options ends the walk.
uint16_t offered_segment_size(Bytes options) {
  uint16_t offered = 0;
  size_t at = 0;
  while (at < options.size() && !is(options[at], Option::end_of_list)) {
    if (is(options[at], Option::no_operation)) {
      ++at;
      continue;
    }
    const size_t left = options.size() - at;
    if (left < least_option_length) break;
    const size_t length = std::max<size_t>(options[at + 1], least_option_length);
    if (length > left) break;
    if (is(options[at], Option::max_segment_size) && length == max_segment_size_length) {
      offered = get_be16(&options[at + 2]);
    }
    at += length;
  }
  return offered;
}

void write_fixed_part(const tcp_header& header, bool checksum_follows, MutableBytes wire) {
  put_be16(&wire[field::source_port], header.source);
  put_be16(&wire[field::dest_port], header.dest);
  put_be32(&wire[field::sequence], header.seq.value);
  put_be32(&wire[field::acknowledgment], header.ack.value);
  wire[field::data_offset] = static_cast<uint8_t>(wire.size() / 4 << 4);
  uint8_t flags = 0;
  for (const FlagBit& each : flag_bits) {
    if (header.flags.*each.flag) flags |= each.bit;
  }
  wire[field::flags] = flags;
  put_be16(&wire[field::window], header.window);
  put_be16(&wire[field::checksum], checksum_follows ? 0 : header.checksum);
  put_be16(&wire[field::urgent], header.urgent);
}

void write_options(const tcp_header& header, MutableBytes options) {
  if (sends_given_options(header)) {
    std::copy_n(header.options.begin(), header.optlen, options.begin());
  } else if (header.mss != 0) {
    options[0] = static_cast<uint8_t>(Option::max_segment_size);
    options[1] = static_cast<uint8_t>(max_segment_size_length);
    put_be16(&options[2], header.mss);
  }
}

}  // namespace

size_t tcp_header::header_length() const {
  if (sends_given_options(*this)) return tcp_header_length + optlen;
  return mss != 0 ? tcp_header_length + max_segment_size_length : tcp_header_length;
}

std::optional<tcp_header> decode_tcp_header(Packet& packet) {
  std::array<uint8_t, tcp_header_length> wire;
  if (buf_peek(packet, wire) != wire.size()) return std::nullopt;
  const size_t length = header_bytes(wire[field::data_offset]);
  if (length < tcp_header_length) return std::nullopt;
  if (packet.length() < length) return std::nullopt;  // options promised but not there

  tcp_header header = read_fixed_part(wire);
  header.optlen = static_cast<uint8_t>(length - tcp_header_length);
  buf_peek(packet, std::span(header.options).first(header.optlen), tcp_header_length);
  buf_discard(packet, length);
  header.mss = offered_segment_size(std::span(header.options).first(header.optlen));
  return header;
}

void encode_tcp_header(const tcp_header& header, Packet& packet, const pseudo_header* pseudo) {
  const MutableBytes wire = buf_push_header(packet, header.header_length());
  write_fixed_part(header, pseudo != nullptr, wire);
  write_options(header, wire.subspan(tcp_header_length));
  if (pseudo) {
    put_be16(&wire[field::checksum], compute_internet_checksum(pseudo, packet, pseudo->length));
  }
}

}  // namespace mirt
