/*
 * Checks the wraparound arithmetic of sequence numbers, the encoding and decoding of TCP headers,
 * and the cache of round-trip times. The header tests get their bytes from encoded() or build them
 * by hand, then decode them from a Packet, which loses its header when decoding succeeds and keeps
 * its full length when a 20-byte header is refused. The cache test works on the global rtt_cache,
 * so it clears it before and after.
 */
#include "mirt/net/tcp/tcp_header.h"

#include <gtest/gtest.h>

#include <vector>

#include "mirt/net/tcp/round_trip.h"
#include "mirt/net/tcp/seq.h"

namespace mirt {
namespace {

using Data = std::vector<uint8_t>;

// The third argument is the upper end of the range, not a size: the range from 0xfffffff0 to 16
// wraps through 0, so 5 lies inside and 256 outside. The second range crosses 0x80000000, where
// comparing the raw values as signed numbers would go wrong.
TEST(Seq, ComparisonsWrapRoundTheCircle) {
  EXPECT_TRUE(seq_within(Seq{0xfffffff8}, Seq{0xfffffff0}, Seq{16}));
  EXPECT_TRUE(seq_within(Seq{5}, Seq{0xfffffff0}, Seq{16}));
  EXPECT_FALSE(seq_within(Seq{256}, Seq{0xfffffff0}, Seq{16}));
  EXPECT_TRUE(seq_within(Seq{0x7ffffff8}, Seq{0x7ffffff0}, Seq{0x80000010}));
  EXPECT_TRUE(seq_within(Seq{0x80000000}, Seq{0x7ffffff0}, Seq{0x80000010}));
  EXPECT_FALSE(seq_within(Seq{256}, Seq{0x7ffffff0}, Seq{0x80000010}));

  EXPECT_TRUE(seq_lt(Seq{0xfffffff0}, Seq{5}));
  EXPECT_TRUE(seq_gt(Seq{5}, Seq{0xfffffff0}));
  EXPECT_TRUE(seq_ge(Seq{5}, Seq{5}));
  EXPECT_FALSE(seq_lt(Seq{5}, Seq{5}));
  // Differences are taken modulo 2^32: five steps lead from 0xfffffffe through 0 to 3.
  EXPECT_EQ(Seq{3} - Seq{0xfffffffe}, 5u);
  EXPECT_EQ((Seq{0xffffffff} + 2).value, 1u);
}

Data encoded(const tcp_header& header, const Data& data, const pseudo_header* pseudo) {
  Packet packet = buf_from_data(data);
  encode_tcp_header(header, packet, pseudo);
  return buf_to_data(packet);
}

TEST(TcpHeader, RoundTripsWithTheMssOptionAndAChecksumThatHolds) {
  const tcp_header sent{.source = 1025,
                        .dest = 25,
                        .seq = {0x12345678},
                        .ack = {0x9abcdef0},
                        .flags = {.congest = true, .ack = true, .syn = true},
                        .window = 2048,
                        .urgent = 7,
                        .mss = 1460};
  const Data data = {'h', 'e', 'l', 'l', 'o'};
  // The length is 20 bytes of fixed header, 4 of the MSS option and 5 of data.
  const pseudo_header pseudo{.source = 0x0a000001, .dest = 0x0a000002, .protocol = 6, .length = 24 + 5};
  const Data bytes = encoded(sent, data, &pseudo);
  ASSERT_EQ(bytes.size(), 29u);
  // The upper four bits give the header length in 32-bit words, and 24 / 4 = 6.
  EXPECT_EQ(bytes[12], 6 << 4);
  EXPECT_EQ(bytes[13], 0x40 | 0x10 | 0x02);
  EXPECT_EQ((Data{bytes.begin() + 20, bytes.begin() + 24}), (Data{2, 4, 0x05, 0xb4}));

  Packet packet = buf_from_data(bytes);
  // Summed with its own checksum in place, an intact segment gives 0.
  EXPECT_EQ(compute_internet_checksum(&pseudo, packet, pseudo.length), 0);
  const auto got = decode_tcp_header(packet);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->source, 1025);
  EXPECT_EQ(got->dest, 25);
  EXPECT_EQ(got->seq, sent.seq);
  EXPECT_EQ(got->ack, sent.ack);
  EXPECT_TRUE(got->flags.congest && got->flags.ack && got->flags.syn);
  EXPECT_FALSE(got->flags.fin || got->flags.rst || got->flags.psh || got->flags.urg);
  EXPECT_EQ(got->window, 2048);
  EXPECT_EQ(got->urgent, 7);
  EXPECT_EQ(got->mss, 1460);
  EXPECT_EQ(buf_to_data(packet), data);

  // Without a pseudo header the checksum is written as it stands.
  tcp_header kept = sent;
  kept.checksum = 0xbeef;
  const Data raw = encoded(kept, {}, nullptr);
  EXPECT_EQ(raw[16], 0xbe);
  EXPECT_EQ(raw[17], 0xef);
}

TEST(TcpHeader, OptionsAreWalkedSafely) {
  // Eight bytes of options give (20 + 8) / 4 = 7 words, so byte 12 becomes 0x70. The options must
  // be a multiple of 4 bytes long, or the division drops the remainder.
  const auto with_options = [](Data options) {
    Data bytes(20);
    bytes[12] = static_cast<uint8_t>((20 + options.size()) / 4 << 4);
    bytes.insert(bytes.end(), options.begin(), options.end());
    return bytes;
  };
  const struct {
    Data options;
    uint16_t mss;
  } cases[] = {
      {{1, 1, 2, 4, 0x02, 0x00, 0, 0}, 512},  // after two no-operations
      {{2, 6, 0x02, 0x00, 0, 0, 1, 1}, 0},    // an MSS of the wrong length is skipped
      {{8, 0, 2, 4, 0x01, 0x00, 0, 0}, 256},  // a length of 0 counts as 2
      {{8, 1, 2, 4, 0x01, 0x00, 0, 0}, 256},  // and so does 1
      {{0, 0, 2, 4, 0x01, 0x00, 0, 0}, 0},    // the end of options
      {{3, 40, 2, 4}, 0},                     // an option that reaches past the header
  };
  for (const auto& c : cases) {
    Packet packet = buf_from_data(with_options(c.options));
    const auto header = decode_tcp_header(packet);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->mss, c.mss);
    // Bytes after the end-of-options mark still count here, and they leave the packet with the
    // header.
    EXPECT_EQ(header->optlen, c.options.size());
    EXPECT_TRUE(packet.empty());
  }
}

TEST(TcpHeader, ShortOrMisstatedHeadersDoNotDecode) {
  Data bytes(20);
  bytes[12] = 4 << 4;  // a data offset of 16 bytes
  Packet packet = buf_from_data(bytes);
  EXPECT_FALSE(decode_tcp_header(packet));
  EXPECT_EQ(packet.length(), 20u);

  bytes[12] = 6 << 4;  // options that are not there
  packet = buf_from_data(bytes);
  EXPECT_FALSE(decode_tcp_header(packet));
  EXPECT_EQ(packet.length(), 20u);

  packet = buf_from_data(Data(19));
  EXPECT_FALSE(decode_tcp_header(packet));
}

TEST(RoundTripCache, OneHostASlotSmoothedByAnEighth) {
  rtt_cache = {};
  // An update for address 0 stores nothing.
  rtt_cache_update(0, 100);
  EXPECT_EQ(rtt_cache_find(0), nullptr);

  rtt_cache_update(0x0a000011, 1000);
  const rtt_cache_slot* slot = rtt_cache_find(0x0a000011);
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->srtt, 1000u);
  EXPECT_EQ(slot->mdev, 0u);

  rtt_cache_update(0x0a000011, 200);
  // The old average weighs 7/8 and the sum is rounded: 7204 / 8 = 900. The deviation takes a
  // quarter of the difference of 800: 802 / 4 = 200. The slot is updated in place, so the pointer
  // found earlier shows the new values.
  EXPECT_EQ(slot->srtt, (7 * 1000 + 200 + 4) / 8u);
  EXPECT_EQ(slot->mdev, (0 + 800 + 2) / 4u);

  // Another host with the same low 4 bits takes the slot over, and starts afresh.
  rtt_cache_update(0x0a000021, 300);
  EXPECT_EQ(rtt_cache_find(0x0a000011), nullptr);
  ASSERT_TRUE(rtt_cache_find(0x0a000021));
  EXPECT_EQ(rtt_cache_find(0x0a000021)->srtt, 300u);
  EXPECT_EQ(rtt_cache_find(0x0a000021)->mdev, 0u);
  rtt_cache = {};
}

}  // namespace
}  // namespace mirt
