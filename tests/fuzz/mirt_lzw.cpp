// mirt's coder on any input: as a peer's compressed stream it does no harm, and as a text it comes back
// whole, read by mirt's decoder and by zorv's, whose streams must be the same.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mirt/kernel/socket/lzw_codec.h"
#include "zorv/kernel/socket/lzw_codec.h"

namespace {

// The decoder takes a sender as well as a receiver, because what a peer announces can change how
// this side sends. What it decodes and writes to out is dropped: here the run itself and the check
// on the receiver's table are the test.
void decode_as_peer(std::string_view stream) {
  const mirt::Owned<mirt::lzw_state> receiver = mirt::lzw_new_receiver();
  const mirt::Owned<mirt::lzw_state> sender =
      mirt::lzw_new_sender(mirt::lzw_most_bits, mirt::lzw_mode::compact);
  mirt::Packet in = mirt::buf_from_data(mirt::bytes_of(stream));
  mirt::Packet out;
  while (mirt::lzw_decode_char(*receiver, *sender, in, out) != -1) {
  }
  // The next free code may come to rest one past the highest string code, when the table is full,
  // and no further.
  if (receiver->next_code > mirt::lzw_code::highest_string + 1) std::abort();
}

void require_round_trip(std::string_view text, int bits, int mode) {
  const mirt::Owned<mirt::lzw_state> sender = mirt::lzw_new_sender(bits, mode);
  zorv::LzwEncoder encoder(bits, mode == mirt::lzw_mode::fast ? zorv::LzwMode::fast : zorv::LzwMode::compact);
  mirt::Packet stream;
  std::string zorv_stream;
  for (const char c : text) {
    mirt::lzw_encode_char(*sender, static_cast<uint8_t>(c), stream);
    encoder.encode(static_cast<uint8_t>(c), zorv_stream);
    // A flush shapes the bytes, so both encoders flush at the same places. For "a\nb" that is
    // after the newline and again after the loop.
    if (c == '\n') {
      mirt::lzw_flush(*sender, stream);
      encoder.flush(zorv_stream);
    }
  }
  if (!text.ends_with('\n')) {
    mirt::lzw_flush(*sender, stream);
    encoder.flush(zorv_stream);
  }
  const std::string bytes = mirt::buf_to_text(stream);
  if (bytes != zorv_stream) std::abort();

  zorv::LzwDecoder decoder;
  std::string by_zorv;
  for (const char c : bytes) {
    if (!decoder.decode(static_cast<uint8_t>(c), by_zorv)) std::abort();
  }
  if (by_zorv != text) std::abort();

  const mirt::Owned<mirt::lzw_state> receiver = mirt::lzw_new_receiver();
  mirt::Packet in = mirt::buf_from_data(mirt::bytes_of(bytes));
  mirt::Packet out;
  // The notes count protocol errors that the decoded text alone would not show. The sender has
  // finished by now, so nothing that the decoder does to it can alter the stream under test.
  mirt::LzwDecodeNotes notes;
  std::string by_mirt;
  for (int c; (c = mirt::lzw_decode_char(*receiver, *sender, in, out, &notes)) != -1;)
    by_mirt += static_cast<char>(c);
  if (by_mirt != text || notes.protocol_errors != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  decode_as_peer(input);
  require_round_trip(input, mirt::lzw_fewest_bits, mirt::lzw_mode::compact);
  require_round_trip(input, mirt::lzw_most_bits, mirt::lzw_mode::fast);
  return 0;
}
