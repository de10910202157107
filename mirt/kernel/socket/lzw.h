#pragma once

#include <cstdint>

/// What the socket layer offers of LZW compression: the settings of the `lzw` command and the call that
/// compresses a socket. The coder itself is in lzw_codec.h.
namespace mirt {

constexpr int lzw_fewest_bits = 9;
constexpr int lzw_most_bits = 16;

/// The numbers of XLZW: how the compressor searches its table. Both give the same stream.
namespace lzw_mode {
constexpr int compact = 0;
constexpr int fast = 1;
}  // namespace lzw_mode

/// The `lzw` command's settings: the widest code that this node offers, and its search.
extern uint16_t lzw_bits_setting;
extern int lzw_mode_setting;

/// Compresses both directions of the socket from now until it is released: codes of up to `max_width`
/// bits, with the compressor's search `mode`. A bad socket is left alone.
void lzw_init(int s, int max_width, int mode);

}  // namespace mirt
