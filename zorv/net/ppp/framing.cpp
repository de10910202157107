#include "zorv/net/ppp/framing.h"

#include "zorv/net/ppp/ppp.h"

namespace zorv {
namespace {

constexpr uint8_t escape = 0x7d;
constexpr uint8_t escaped_bit = 0x20;
constexpr uint16_t fcs_start = 0xffff;
constexpr uint16_t fcs_residue = 0xf0b8;
constexpr size_t fcs_length = 2;
constexpr size_t longest_frame = 4 + ppp_largest_mru + fcs_length;

constexpr auto fcs_table = [] {
  std::array<uint16_t, 256> table{};
  for (size_t byte = 0; byte < table.size(); ++byte) {
    size_t value = byte;
    for (int bit = 0; bit < 8; ++bit) value = value >> 1 ^ (value & 1 ? 0x8408 : 0);
    table[byte] = static_cast<uint16_t>(value);
  }
  return table;
}();

uint16_t update_fcs(uint16_t fcs, Bytes bytes) {
  for (const uint8_t byte : bytes) fcs = fcs >> 8 ^ fcs_table[(fcs ^ byte) & 0xff];
  return fcs;
}

bool is_mapped(uint8_t byte, uint32_t accm) { return byte < 0x20 && (accm >> byte & 1); }

}  // namespace

Packet ppp_frame_encode(const Packet& frame, uint32_t accm, bool opening_flag) {
  Packet encoded = buf_alloc(2 * frame.length() + 8);
  if (!encoded) return encoded;
  uint8_t* const start = encoded.room().data();
  uint8_t* out = start;
  const auto put = [&](uint8_t byte) {
    const bool special = byte == ppp_flag || byte == escape || is_mapped(byte, accm);
    if (special) *out++ = escape;
    *out++ = special ? byte ^ escaped_bit : byte;
  };

  if (opening_flag) *out++ = ppp_flag;
  uint16_t fcs = fcs_start;
  for (const Bytes piece : frame) {
    fcs = update_fcs(fcs, piece);
    for (const uint8_t byte : piece) put(byte);
  }
  put(static_cast<uint8_t>(~fcs));
  put(static_cast<uint8_t>(~fcs >> 8));
  *out++ = ppp_flag;
  encoded.commit(out - start);
  return encoded;
}

PppDecoder::Outcome PppDecoder::take(uint8_t byte) {
  if (std::exchange(ended_, false)) frame.clear();
  if (byte == ppp_flag) return end_frame();
  if (is_mapped(byte, accm)) return Outcome::nothing_yet;

  if (!escaped_ && byte == escape) {
    escaped_ = true;
    return Outcome::nothing_yet;
  }
  if (std::exchange(escaped_, false)) byte ^= escaped_bit;
  overflowed_ = frame.size() == longest_frame;
  if (!overflowed_) frame.push_back(byte);
  return Outcome::nothing_yet;
}

PppDecoder::Outcome PppDecoder::end_frame() {
  ended_ = true;
  const bool overflowed = std::exchange(overflowed_, false);
  if (std::exchange(escaped_, false)) return Outcome::aborted;
  if (overflowed) return Outcome::too_long;
  if (frame.empty()) return Outcome::bare_flag;
  if (frame.size() <= fcs_length) return Outcome::too_short;
  if (update_fcs(fcs_start, frame) != fcs_residue) return Outcome::bad_checksum;
  frame.resize(frame.size() - fcs_length);
  return Outcome::frame;
}

}  // namespace zorv
