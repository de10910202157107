/*
 * Runs text through the LZW encoder and decoder and compares what comes out, and also feeds both
 * sides' formats with streams built code by code. The packets made by compress go to expand, which
 * must give the same text back. Encoder and decoder keep their table and unfinished bits from
 * packet to packet, so the packets of one pair must stay in order.
 */
#include <gtest/gtest.h>

#include <random>

#include "tests/unit/lzw_streams.h"
#include "zorv/kernel/socket/lzw_codec.h"

namespace zorv {
namespace {

using lzw_streams::Code;
using lzw_streams::random_text;
using lzw_streams::stream_of;

std::string compress(LzwEncoder& encoder, std::string_view text) {
  std::string out;
  for (const char c : text) encoder.encode(static_cast<uint8_t>(c), out);
  encoder.flush(out);
  return out;
}

/// A code that is skipped shows as "?".
std::string expand(LzwDecoder& decoder, std::string_view stream) {
  std::string out;
  for (const char c : stream) {
    // A code has at least nine bits, so one byte completes at most one code and adds at most one
    // mark.
    if (!decoder.decode(static_cast<uint8_t>(c), out)) out += '?';
  }
  return out;
}

TEST(Lzw, TheFlushCodeStraddlesPackets) {
  LzwEncoder encoder(9, LzwMode::compact);
  EXPECT_EQ(compress(encoder, ""), "");
  // The codes for A and for the flush, 257, take 9 bits each. Two leading bytes and 16 of these 18
  // bits go out; the last two bits begin the next packet.
  EXPECT_EQ(compress(encoder, "A"), "\x03\x09\x41\x02");
  EXPECT_EQ(compress(encoder, "B"), "\x0a\x09");

  // Eight codes end on a byte boundary, so all of the flush code waits for the next packet.
  LzwEncoder aligned(12, LzwMode::fast);
  EXPECT_EQ(compress(aligned, "ABCDEFGH"), "\x03\x0c\x41\x84\x0c\x21\x52\xc4\xc8\x11\x24");
  // The table now knows AB as 258, so the held flush code, 258 and a new flush code make 27 bits,
  // of which three bytes go out.
  EXPECT_EQ(compress(aligned, "AB"), "\x01\x05\x06");
}

TEST(Lzw, AFullTableIsClearedWithACodeOneBitWider) {
  std::string text;
  std::vector<Code> codes;
  for (uint32_t byte = 0; byte < 254; ++byte) {
    text += static_cast<char>(byte);
    codes.push_back({byte});
  }
  // Codes 258 to 511 hold 254 strings, and the first a after the 254 different bytes adds the last
  // of them.
  codes.insert(codes.end(), {{256, 10}, {'a'}, {258}, {257}});
  std::string expected = stream_of(9, codes);
  // The codes take 254 * 9 + 10 + 3 * 9 = 2323 bits; the 3 bits beyond the last whole byte stay in
  // the encoder.
  expected.pop_back();
  LzwEncoder encoder(9, LzwMode::compact);
  EXPECT_EQ(compress(encoder, text + "aaa"), expected);
}

TEST(Lzw, EverythingUpToEachFlushComesBackAtEveryWidth) {
  const std::string texts[] = {random_text(160'000, 256, 1), random_text(30'000, 5, 2),
                               std::string(200'000, 'x')};
  for (int bits = 9; bits <= 16; ++bits) {
    for (const std::string& text : texts) {
      for (const size_t longest_piece : {size_t{6}, size_t{1'000'000}}) {
        SCOPED_TRACE(testing::Message()
                     << bits << " bits, " << text.size() << " bytes, by " << longest_piece);
        LzwEncoder compact(bits, LzwMode::compact);
        LzwEncoder fast(bits, LzwMode::fast);
        LzwDecoder decoder;
        std::mt19937 random(bits);
        for (size_t at = 0; at < text.size() && (longest_piece > 6 || at < 20'000);) {
          const auto piece = std::string_view(text).substr(at, 1 + random() % longest_piece);
          const std::string packet = compress(compact, piece);
          ASSERT_TRUE(packet == compress(fast, piece)) << "at " << at;
          ASSERT_TRUE(expand(decoder, packet) == piece) << "at " << at;
          at += piece.size();
        }
      }
    }
  }
}

TEST(Lzw, ANarrowerPeerIsAgreedToAtAnyPoint) {
  const std::string after = random_text(3000, 256, 3);
  for (const bool flushed : {false, true}) {
    // Around the lengths at which the width grows, or a table of 10 bits is full.
    for (size_t length = 750; length < 790; ++length) {
      const std::string before = random_text(length, 256, 4);
      LzwEncoder encoder(16, LzwMode::fast);
      std::string stream;
      for (const char c : before) encoder.encode(static_cast<uint8_t>(c), stream);
      if (flushed) encoder.flush(stream);
      encoder.limit_bits(10, stream);
      const std::string rest = compress(encoder, after);
      LzwDecoder decoder;
      ASSERT_TRUE(expand(decoder, stream + rest) == before + after) << length;
      // 3000 codes of 10 bits would take 3750 bytes, so some codes after the limit must be
      // narrower.
      EXPECT_LT(rest.size(), after.size() * 10 / 8) << length;
    }
  }
}

TEST(Lzw, AHostileStreamDoesNoHarm) {
  LzwDecoder decoder;
  // 258 has no string before the first letter, and 400 and 259 lie beyond the table. After a, 258
  // is the string just being made, the previous one plus its own first letter, which gives aa. The
  // width of 99 is cut to 16.
  EXPECT_EQ(expand(decoder, stream_of(99, {{258}, {'a'}, {400}, {258}, {257}, {259}, {'b'}})), "?a?aa?b");
  EXPECT_EQ(decoder.peer_bits(), 16);

  // A peer that never clears: the table stops growing, and the code after its last is no string.
  std::vector<Code> codes = {{'a'}};
  int width = 9;
  for (uint32_t next = 258; next < 66'000; ++next) {
    codes.push_back({'a', width});
    // The width grows two numbers before a power of two: after 510 codes have 10 bits, after 65534
    // they have 17.
    if (next + 2 == 1u << width && next < 65535) ++width;
  }
  codes.insert(codes.end(), {{65535, 17}, {65534, 17}});
  LzwDecoder flooded;
  EXPECT_TRUE(expand(flooded, stream_of(0, codes)).ends_with("a?aa"));
  EXPECT_EQ(flooded.peer_bits(), 9);

  // The output is not looked at; the decoder only has to get through the bytes.
  for (unsigned seed = 0; seed < 20; ++seed) {
    LzwDecoder garbled;
    expand(garbled, random_text(20'000, seed % 2 ? 256 : 4, seed));
  }
}

}  // namespace
}  // namespace zorv
