#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zorv/kernel/socket/lzw.h"

/// The LZW stream: the byte 3, the sender's widest code, then codes packed from the lowest bit up. Codes
/// below 256 are single bytes, two are signals, and the rest name strings in the order that they were met.
namespace zorv {

namespace lzw_code {
constexpr uint32_t clear = 256;  ///< both ends empty their tables
constexpr uint32_t flush = 257;  ///< the next code does not continue the last
constexpr uint32_t first_string = 258;
}  // namespace lzw_code

/// Each call appends the bytes that it completes to `out`.
class LzwEncoder {
 public:
  LzwEncoder(int max_bits, LzwMode mode);

  void encode(uint8_t byte, std::string& out);

  /// Makes all that was encoded decodable from what is in `out`.
  void flush(std::string& out);
  bool has_pending() const { return pending_; }

  /// Agrees to a peer's narrower codes.
  void limit_bits(int max_bits, std::string& out);

 private:
  struct Entry {
    uint16_t prefix;
    uint16_t next_in_chain;  ///< a code, or 0 at the end
    uint8_t last;
  };

  uint32_t next_code() const { return lzw_code::first_string + static_cast<uint32_t>(entries_.size()); }
  uint16_t& chain_of(uint32_t prefix, uint8_t last);
  void emit(uint32_t code, std::string& out);
  void end_string(std::string& out);
  void clear(std::string& out);

  int max_bits_;
  int width_ = lzw_fewest_bits;
  std::optional<uint16_t> prefix_;  ///< the string matched so far
  std::vector<Entry> entries_;
  int chain_bits_;
  std::vector<uint16_t> chains_;

  uint64_t bits_ = 0;
  int bit_count_ = 0;
  bool header_sent_ = false;
  bool pending_ = false;
};

/// Takes any bytes at all without harm.
class LzwDecoder {
 public:
  /// Appends the string, if any, whose code this byte completes. False when that code means nothing, and
  /// is skipped.
  bool decode(uint8_t byte, std::string& out);

  /// The peer's widest code, once its header has come.
  std::optional<int> peer_bits() const { return peer_bits_; }

 private:
  struct Entry {
    uint16_t prefix;
    uint8_t last;
  };

  uint32_t next_code() const { return lzw_code::first_string + static_cast<uint32_t>(entries_.size()); }
  bool take_code(uint32_t code, std::string& out);
  void spell(uint32_t code, std::string& out) const;

  int width_ = lzw_fewest_bits;
  std::optional<uint16_t> previous_;
  std::vector<Entry> entries_;

  uint32_t bits_ = 0;
  int bit_count_ = 0;
  bool first_byte_seen_ = false;
  std::optional<int> peer_bits_;
};

}  // namespace zorv
