/*
 * Compresses and expands byte streams with LZW, each end building the same table from the codes
 * that pass. The encoder extends a match for as long as it can, then emits its code and enters the
 * longer string; the decoder makes that entry one code later. Both must widen their codes and
 * empty their tables at the same code, so a change to a width or limit test on one side needs its
 * counterpart on the other.
 */
#include "zorv/kernel/socket/lzw_codec.h"

#include <algorithm>
#include <utility>

namespace zorv {
namespace {

constexpr char stream_version = 3;
// The last entry the encoder makes at 16 bits: next_code() is then 65535, and 65535 + 1 reaches
// 65536, which makes encode clear. The decoder stops here too, so its codes fit in 16 bits.
constexpr uint32_t highest_code = 65534;

/// A compact table has a hash chain for every 16 codes, and a fast one a chain for each.
constexpr int compact_saving_bits = 4;

int usable_bits(int bits) {
  return bits == 0 ? lzw_most_bits : std::clamp(bits, lzw_fewest_bits, lzw_most_bits);
}

}  // namespace

// The initialisers build on one another, so max_bits_, chain_bits_ and chains_ must stay declared
// in this order.
LzwEncoder::LzwEncoder(int max_bits, LzwMode mode)
    : max_bits_(usable_bits(max_bits)),
      chain_bits_(max_bits_ - (mode == LzwMode::compact ? compact_saving_bits : 0)),
      chains_(size_t{1} << chain_bits_) {}

uint16_t& LzwEncoder::chain_of(uint32_t prefix, uint8_t last) {
  constexpr uint32_t golden_ratio = 0x9e3779b1;
  // The product wraps at 32 bits on purpose, and its top chain_bits_ bits choose the chain.
  return chains_[(prefix << 8 | last) * golden_ratio >> (32 - chain_bits_)];
}

void LzwEncoder::encode(uint8_t byte, std::string& out) {
  if (!std::exchange(header_sent_, true)) out += {stream_version, static_cast<char>(max_bits_)};
  pending_ = true;
  if (!prefix_) {
    prefix_ = byte;
    return;
  }

  uint16_t& chain = chain_of(*prefix_, byte);
  // Zero can end a chain because strings are numbered from 258.
  for (uint16_t code = chain; code != 0;) {
    const Entry& entry = entries_[code - lzw_code::first_string];
    if (entry.prefix == *prefix_ && entry.last == byte) {
      prefix_ = code;
      return;
    }
    code = entry.next_in_chain;
  }

  const auto code = static_cast<uint16_t>(next_code());
  entries_.push_back({.prefix = *prefix_, .next_in_chain = std::exchange(chain, code), .last = byte});
  emit(*prefix_, out);
  prefix_ = byte;
  // The code just emitted still had the old width. Once entry 511 exists, next_code() is 512 and
  // codes take 10 bits.
  if (next_code() == 1u << width_) ++width_;
  if (next_code() + 1 >= 1u << max_bits_) clear(out);
}

void LzwEncoder::emit(uint32_t code, std::string& out) {
  bits_ |= uint64_t{code} << bit_count_;
  bit_count_ += width_;
  // Low bits leave first: code 300 (0x12c) at 9 bits gives the byte 0x2c and keeps one bit, a 1.
  for (; bit_count_ >= 8; bit_count_ -= 8, bits_ >>= 8) out += static_cast<char>(bits_);
}

void LzwEncoder::end_string(std::string& out) {
  if (!prefix_) return;
  emit(*prefix_, out);
  prefix_.reset();
  // No entry is made here, so the decoder, which is always one behind, catches up and may widen.
  if (next_code() + 1 == 1u << width_) ++width_;
}

void LzwEncoder::clear(std::string& out) {
  end_string(out);
  emit(lzw_code::clear, out);
  // Reset only after the clear code has gone out, as the decoder reads that code at the old width.
  width_ = lzw_fewest_bits;
  entries_.clear();
  std::fill(chains_.begin(), chains_.end(), 0);
}

void LzwEncoder::flush(std::string& out) {
  if (!std::exchange(pending_, false)) return;
  end_string(out);

  // Only as much of the flush code as fills the last byte goes now. The rest opens the next packet.
  const bool byte_begun = bit_count_ > 0;
  bits_ |= uint64_t{lzw_code::flush} << bit_count_;
  bit_count_ += width_;
  // With one bit held and 9-bit codes, the flush code makes 10 bits: a byte goes and 2 bits stay.
  // With none held, every string is already complete and no byte is spent.
  if (byte_begun) {
    out += static_cast<char>(bits_);
    bits_ >>= 8;
    bit_count_ -= 8;
  }
}

void LzwEncoder::limit_bits(int max_bits, std::string& out) {
  if (max_bits >= max_bits_) return;
  max_bits_ = max_bits;
  if (width_ <= max_bits) return;
  // The clear code may leave bits behind, which a later flush must send.
  pending_ = true;
  clear(out);
}

bool LzwDecoder::decode(uint8_t byte, std::string& out) {
  if (!peer_bits_) {
    // The first header byte is passed over whatever its value; the second gives the width, forced
    // into 9 to 16.
    if (std::exchange(first_byte_seen_, true))
      peer_bits_ = std::clamp<int>(byte, lzw_fewest_bits, lzw_most_bits);
    return true;
  }
  bits_ |= uint32_t{byte} << bit_count_;
  bit_count_ += 8;
  // A code has at least 9 bits, so one byte completes at most one.
  if (bit_count_ < width_) return true;

  const uint32_t code = bits_ & ((1u << width_) - 1);
  bits_ >>= width_;
  bit_count_ -= width_;
  return take_code(code, out);
}

bool LzwDecoder::take_code(uint32_t code, std::string& out) {
  if (code == lzw_code::clear) {
    entries_.clear();
    width_ = lzw_fewest_bits;
  }
  if (code == lzw_code::clear || code == lzw_code::flush) {
    previous_.reset();
    return true;
  }

  // The first code after a start, clear or flush has no predecessor and makes no entry.
  const bool makes_entry = previous_ && next_code() <= highest_code;
  const size_t start = out.size();
  if (code < next_code()) {
    spell(code, out);
  } else if (code == next_code() && makes_entry) {
    // The entry that is about to be made: the string before, and its first character again.
    spell(*previous_, out);
    // For "aaa" the encoder sends 97 and then 258, which is not yet in the table here: "a" is
    // spelled again and its first character added, giving "aa".
    out += out[start];
  } else {
    return false;
  }

  if (makes_entry) {
    entries_.push_back({.prefix = *previous_, .last = static_cast<uint8_t>(out[start])});
    if (next_code() + 1 == 1u << width_) ++width_;
  }
  previous_ = static_cast<uint16_t>(code);
  return true;
}

void LzwDecoder::spell(uint32_t code, std::string& out) const {
  const auto start = static_cast<std::ptrdiff_t>(out.size());
  // A prefix is always an older code, so the walk ends at a single byte. It yields the string
  // backwards, and only the part added here is reversed.
  while (code >= lzw_code::first_string) {
    const Entry& entry = entries_[code - lzw_code::first_string];
    out += static_cast<char>(entry.last);
    code = entry.prefix;
  }
  out += static_cast<char>(code);
  std::reverse(out.begin() + start, out.end());
}

}  // namespace zorv
