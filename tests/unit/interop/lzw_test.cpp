// The two code bases' nodes talk compressed, so each must read what the other writes. Their coders
// share no code; here each decodes the other's output, and both write the same bytes.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "mirt/kernel/socket/lzw_codec.h"
#include "tests/unit/lzw_streams.h"
#include "zorv/kernel/socket/lzw_codec.h"

namespace {

using lzw_streams::random_text;

/// Both compress the same text with the same flushes.
struct Compressed {
  std::string by_mirt;
  std::string by_zorv;
};

// Cuts the text into chunks of 1 to 3000 characters and flushes both coders at the end of each.
// The seed fixes the cuts, so a failure comes back the same. The coders live through the whole
// text and keep what they have learned from chunk to chunk.
Compressed compress_both(const std::string& text, int bits, int mode, unsigned seed) {
  const mirt::Owned<mirt::lzw_state> sender = mirt::lzw_new_sender(bits, mode);
  zorv::LzwEncoder encoder(bits, mode == mirt::lzw_mode::fast ? zorv::LzwMode::fast : zorv::LzwMode::compact);
  std::mt19937 random(seed);
  Compressed out;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.size(), at + random() % 3000 + 1);
    mirt::Packet packet;
    for (; at < end; ++at) {
      mirt::lzw_encode_char(*sender, static_cast<uint8_t>(text[at]), packet);
      encoder.encode(static_cast<uint8_t>(text[at]), out.by_zorv);
    }
    mirt::lzw_flush(*sender, packet);
    encoder.flush(out.by_zorv);
    out.by_mirt += mirt::buf_to_text(packet);
  }
  return out;
}

std::string expand_by_mirt(const std::string& stream) {
  const mirt::Owned<mirt::lzw_state> receiver = mirt::lzw_new_receiver();
  // The decoder needs a sender to apply the stream's announcement to. Nothing is encoded with this
  // one, and the packet for its output is dropped.
  const mirt::Owned<mirt::lzw_state> sender = mirt::lzw_new_sender(16, mirt::lzw_mode::compact);
  mirt::Packet in = mirt::buf_from_data(mirt::bytes_of(stream));
  mirt::Packet unused;
  std::string text;
  for (int c; (c = mirt::lzw_decode_char(*receiver, *sender, in, unused)) >= 0;) text += static_cast<char>(c);
  return text;
}

std::string expand_by_zorv(const std::string& stream) {
  zorv::LzwDecoder decoder;
  std::string text;
  for (const char c : stream) {
    // A refused byte leaves a mark in the text, so that the caller's comparison shows it.
    if (!decoder.decode(static_cast<uint8_t>(c), text)) text += '?';
  }
  return text;
}

TEST(LzwInterop, EachReadsTheOthersStreamAtEveryWidth) {
  // The long run of one letter makes the encoder send a code in the step right after it is
  // defined, before the decoder has completed that entry. The single letter is a stream with
  // hardly more than its header and a flush.
  const std::string texts[] = {random_text(80'000, 256, 1), random_text(30'000, 6, 2),
                               std::string(120'000, 'x'), "A"};
  for (int bits = mirt::lzw_fewest_bits; bits <= mirt::lzw_most_bits; ++bits) {
    for (const int mode : {mirt::lzw_mode::compact, mirt::lzw_mode::fast}) {
      for (const std::string& text : texts) {
        const Compressed both = compress_both(text, bits, mode, static_cast<unsigned>(bits));
        // Comparing inside ASSERT_TRUE keeps a failure from printing texts of up to 120,000 bytes;
        // width, mode and length are enough to find the case again.
        ASSERT_TRUE(both.by_mirt == both.by_zorv) << bits << " " << mode << " " << text.size();
        ASSERT_TRUE(expand_by_zorv(both.by_mirt) == text) << bits << " " << mode << " " << text.size();
        ASSERT_TRUE(expand_by_mirt(both.by_zorv) == text) << bits << " " << mode << " " << text.size();
      }
    }
  }
}

TEST(LzwInterop, EachComesDownToTheOthersNarrowerCodes) {
  // zorv at its default 9 bits, announced first; mirt at 16 has already widened past it.
  const std::string text = random_text(20'000, 256, 3);
  const mirt::Owned<mirt::lzw_state> sender = mirt::lzw_new_sender(16, mirt::lzw_mode::compact);
  const mirt::Owned<mirt::lzw_state> receiver = mirt::lzw_new_receiver();
  mirt::Packet to_zorv;
  for (const char c : text.substr(0, 5000)) mirt::lzw_encode_char(*sender, static_cast<uint8_t>(c), to_zorv);
  // Without codes wider than 9 bits at this point there would be nothing to come down from.
  ASSERT_GT(sender->width, 9);

  zorv::LzwEncoder encoder(9, zorv::LzwMode::compact);
  std::string to_mirt;
  for (const char c : text) encoder.encode(static_cast<uint8_t>(c), to_mirt);
  encoder.flush(to_mirt);
  mirt::Packet in = mirt::buf_from_data(mirt::bytes_of(to_mirt));
  std::string heard;
  // The output packet must be to_zorv, the one that holds the first 5000 characters. Reading
  // zorv's announcement lowers the sender's limit, and whatever the sender has to tell the peer
  // about that belongs in its own stream, before the characters that follow.
  for (int c; (c = mirt::lzw_decode_char(*receiver, *sender, in, to_zorv)) >= 0;)
    heard += static_cast<char>(c);
  EXPECT_EQ(heard, text);
  EXPECT_EQ(sender->max_width, 9);

  for (const char c : text.substr(5000)) mirt::lzw_encode_char(*sender, static_cast<uint8_t>(c), to_zorv);
  mirt::lzw_flush(*sender, to_zorv);
  EXPECT_EQ(sender->width, 9);
  // The stream is read as a whole, 5000 characters from before the change and 15,000 from after
  // it, so a decoder that missed the change would lose the second part.
  EXPECT_TRUE(expand_by_zorv(mirt::buf_to_text(to_zorv)) == text);

  // And zorv comes down to mirt's narrower announcement the same way.
  zorv::LzwEncoder wide(16, zorv::LzwMode::fast);
  std::string stream;
  for (const char c : text.substr(0, 5000)) wide.encode(static_cast<uint8_t>(c), stream);
  // Here the limit is set directly instead of by a decoded announcement. The call takes the stream
  // for the same reason: the change has to stand between the two parts of the text.
  wide.limit_bits(10, stream);
  for (const char c : text.substr(5000)) wide.encode(static_cast<uint8_t>(c), stream);
  wide.flush(stream);
  EXPECT_TRUE(expand_by_mirt(stream) == text);
}

}  // namespace
