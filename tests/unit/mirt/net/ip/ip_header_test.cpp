/*
 * Encodes, decodes and checksums hand-made headers and compares the results with known bytes. The
 * round trip puts a header in front of its payload, decodes it again and writes the result into a
 * fresh packet. The other tests cover cut-off headers, checksums over split buffers and the text
 * of a counter table.
 */
#include "mirt/net/ip/ip_header.h"

#include <gtest/gtest.h>

#include <vector>

#include "mirt/net/ip/mib.h"

namespace mirt {
namespace {

using Data = std::vector<uint8_t>;

TEST(IpHeader, RoundTripsWithOptionsAndItsChecksumHolds) {
  ip_header sent{.tos = 0x10,
                 .length = 24 + 3,
                 .id = 0x1234,
                 .offset = 1480,
                 .ce = true,
                 .mf = true,
                 .ttl = 64,
                 .protocol = 17,
                 .source = 0x0a000001,
                 .dest = 0x2c820102,
                 .optlen = 4};
  sent.options[0] = 7;
  sent.options[1] = 3;
  sent.options[2] = 4;
  Packet packet = buf_from_data(Data{1, 2, 3});
  encode_ip_header(sent, packet);
  const Data bytes = buf_to_data(packet);
  ASSERT_EQ(bytes.size(), 27u);
  EXPECT_EQ(bytes[0], 0x46);
  // The offset is held in bytes but sent in units of 8 below the flags: 1480 / 8 is 185, so the
  // word is 0xa0b9.
  EXPECT_EQ(get_be16(&bytes[6]), 0x8000 | 0x2000 | 1480 / 8);
  // A sum over a header that holds its right checksum gives 0; 24 bytes take in the options but
  // not the payload.
  EXPECT_EQ(compute_internet_checksum(nullptr, packet, 24), 0);

  const auto got = decode_ip_header(packet);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->version, 4);
  EXPECT_EQ(got->tos, 0x10);
  EXPECT_EQ(got->length, 27);
  EXPECT_EQ(got->id, 0x1234);
  EXPECT_EQ(got->offset, 1480);
  EXPECT_TRUE(got->ce && got->mf && !got->df);
  EXPECT_EQ(got->ttl, 64);
  EXPECT_EQ(got->protocol, 17);
  EXPECT_EQ(got->source, sent.source);
  EXPECT_EQ(got->dest, sent.dest);
  EXPECT_EQ(got->optlen, 4);
  EXPECT_EQ(got->options, sent.options);
  // Decoding takes the header and its options off the packet.
  EXPECT_EQ(buf_to_data(packet), (Data{1, 2, 3}));

  // Written back as it stands, the checksum is not recomputed.
  ip_header kept = *got;
  kept.checksum = 0xabcd;
  Packet again;
  encode_ip_header(kept, again, IpChecksum::keep);
  EXPECT_EQ(get_be16(&buf_to_data(again)[10]), 0xabcd);
}

TEST(IpHeader, ShortHeadersDoNotDecode) {
  // In turn: 19 bytes in all, a header length of 4 * 4 = 16, and one of 6 * 4 = 24 with 22 bytes
  // present.
  for (const Data& bytes :
       {Data(19, 0x45), Data{0x44, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        Data{0x46, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2}}) {
    Packet packet = buf_from_data(bytes);
    EXPECT_FALSE(decode_ip_header(packet));
    EXPECT_EQ(packet.length(), bytes.size());
  }
}

TEST(IpHeader, ChecksumDoesNotDependOnWhereBuffersEnd) {
  Data bytes(101);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  const pseudo_header pseudo{.source = 0xc0a80001, .dest = 0x0a0b0c0d, .protocol = 6, .length = 101};
  const uint16_t whole = compute_internet_checksum(&pseudo, buf_from_data(bytes));

  Packet pieces;
  // The cuts at 3 and 51 split a 16-bit word between two buffers, so the sum has to carry an odd
  // byte across.
  for (const auto& [from, to] : {std::pair{0, 3}, {3, 4}, {4, 50}, {50, 51}, {51, 101}}) {
    buf_append(pieces, buf_from_data(Bytes(bytes).subspan(from, to - from)));
  }
  ASSERT_EQ(pieces.length(), 101u);
  EXPECT_EQ(compute_internet_checksum(&pseudo, pieces), whole);
  EXPECT_EQ(compute_internet_checksum(&pseudo, pieces, 60),
            compute_internet_checksum(&pseudo, buf_from_data(Bytes(bytes).first(60))));
  EXPECT_EQ(checksum_fold(0x1fffe), 0xffff);
}

TEST(MibTable, TwoToALineAndUnnamedRowsLeftOut) {
  // The nameless third row keeps its number but takes no column, so 4 follows 2.
  const mib_entry rows[] = {{"InReceives", 5}, {"InHdrErrors", 1}, {nullptr, 9}, {"InDelivers", 4000000000u}};
  EXPECT_EQ(mib_table_text(rows, "ip"),
            "( 1)ipInReceives                 5     ( 2)ipInHdrErrors                1\n"
            "( 4)ipInDelivers        4000000000     \n");
}

}  // namespace
}  // namespace mirt
