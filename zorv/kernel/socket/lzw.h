#pragma once

#include <cstdint>

namespace zorv {

/// How the compressor searches its table. Both give the same stream. The numbers are those of XLZW.
enum class LzwMode { compact = 0, fast = 1 };

constexpr int lzw_fewest_bits = 9;
constexpr int lzw_most_bits = 16;

/// The `lzw` command's settings.
extern uint16_t lzw_bits;
extern LzwMode lzw_mode;
extern bool lzw_trace;

/// From now on the socket's characters travel compressed, both ways; its buffer sends and receives do not.
/// `bits` is the widest code, with 0 for the most. A socket that is compressed already stays as it is.
/// Never waits.
void lzw_init(int s, int bits, LzwMode mode);

}  // namespace zorv
