#pragma once

#include <cstdint>

#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/core/packet.h"
#include "mirt/kernel/socket/lzw.h"

/// LZW stream compression of a socket's characters.
///
/// Each direction of a compressed socket has an `lzw_state`: the sender's compresses what the character
/// layer writes, the receiver's decompresses what arrives. The stream is the byte 3, the sender's widest
/// code, then codes packed from the lowest bit up in one bit stream that packet boundaries do not break.
/// Codes below 256 are bytes, 256 clears both tables, 257 ends the string at a flush, and the rest name
/// strings in the order that they were made. Both ends change width in step, by the rules in lzw_codec.cpp.
///
/// None of this waits. The coder says when it has done enough work that the caller should let other
/// processes run, which the caller does once the character, or better the whole write, is through.
namespace mirt {

namespace lzw_code {
constexpr uint32_t clear = 256;
constexpr uint32_t flush = 257;
constexpr uint32_t first_string = 258;
/// No entry is made above this code.
constexpr uint32_t highest_string = 65534;
}  // namespace lzw_code

struct lzw_dictionary;

/// One direction of a compressed stream.
struct lzw_state {
  lzw_state();
  lzw_state(const lzw_state&) = delete;
  lzw_state& operator=(const lzw_state&) = delete;
  ~lzw_state();

  int width = lzw_fewest_bits;
  /// Send: the widest code this side will write. Receive: -1 until the peer's header has come.
  int max_width = -1;
  /// Send: the string matched so far. Receive: the code before, which the next one extends.
  int32_t current = -1;
  int mode = lzw_mode::compact;
  lzw_dictionary* dictionary = nullptr;  ///< made when first needed, dropped at each clear
  /// Send: -1 until the two header bytes are written. Receive: -1 until the first has come.
  int header = -1;
  uint32_t byte_count = 0;  ///< characters compressed, or produced by decompressing
  uint32_t next_code = lzw_code::first_string;

  /// The bit stream's tail: bits that make no whole byte yet, lowest first. Sending, these are what a
  /// flush code leaves over for the next packet; receiving, the start of a code whose bytes have not
  /// all come.
  uint32_t bits = 0;
  int bit_count = 0;

  /// Receive: what the last code spelled and has not been read yet.
  Packet decoded;
};

/// A compressor for `max_width` (9 to 16; beyond is taken as the nearer end) and a mode (bit 0), and a
/// decompressor. Null when the heap is too broken up.
Owned<lzw_state> lzw_new_sender(int max_width, int mode);
Owned<lzw_state> lzw_new_receiver();

/// Compresses one character, appending to `out` the bytes that it completes; `out` grows by a buffer
/// when its last has no room. True when it made a table entry, so that the caller should yield once the
/// write is done.
bool lzw_encode_char(lzw_state& sender, uint8_t c, Packet& out);

/// Ends the pending string, so that all that was compressed can be decoded from `out`.
void lzw_flush(lzw_state& sender, Packet& out);

/// What one call of `lzw_decode_char` did beside its result.
struct LzwDecodeNotes {
  int protocol_errors = 0;    ///< codes that meant nothing, and were skipped
  bool decoded_code = false;  ///< at least one code was decoded, so the caller should yield
};

/// The next character of the stream whose bytes are in `in` (used up as they are read), or -1 when
/// they make no more. When the peer's header announces narrower codes than `sender` writes, `sender`
/// comes down to them, writing into `out` what that takes.
int lzw_decode_char(lzw_state& receiver, lzw_state& sender, Packet& in, Packet& out,
                    LzwDecodeNotes* notes = nullptr);

}  // namespace mirt
