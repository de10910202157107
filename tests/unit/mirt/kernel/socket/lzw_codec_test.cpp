#include "mirt/kernel/socket/lzw_codec.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/unit/lzw_streams.h"

namespace mirt {
namespace {

using lzw_streams::Code;
using lzw_streams::random_text;
using lzw_streams::stream_of;

std::string compress(lzw_state& sender, std::string_view text) {
  Packet out;
  for (const char c : text) lzw_encode_char(sender, static_cast<uint8_t>(c), out);
  lzw_flush(sender, out);
  return buf_to_text(out);
}

/// Feeds the stream in pieces of at most `piece` bytes, as packets would bring it; a skipped code shows
/// as "?".
std::string expand(lzw_state& receiver, std::string_view stream, size_t piece = 1000) {
  const Owned<lzw_state> sender = lzw_new_sender(lzw_most_bits, lzw_mode::compact);
  std::string text;
  Packet unused;
  for (size_t at = 0; at < stream.size(); at += piece) {
    Packet in = buf_from_data(bytes_of(stream.substr(at, piece)));
    for (;;) {
      LzwDecodeNotes notes;
      const int c = lzw_decode_char(receiver, *sender, in, unused, &notes);
      text.append(static_cast<size_t>(notes.protocol_errors), '?');
      if (c < 0) break;
      text += static_cast<char>(c);
    }
  }
  return text;
}

// The bytes a peer already speaks: these are what the other code base's coder writes.
TEST(Lzw, TheWireFormatIsPinned) {
  const Owned<lzw_state> nine = lzw_new_sender(9, lzw_mode::compact);
  EXPECT_EQ(compress(*nine, "A"), "\x03\x09\x41\x02");
  // The two high bits of the last flush code open the next packet.
  EXPECT_EQ(compress(*nine, "B"), "\x0a\x09");

  // Eight codes end on a byte boundary, so all of the flush code waits for the next packet.
  const Owned<lzw_state> aligned = lzw_new_sender(12, lzw_mode::fast);
  EXPECT_EQ(compress(*aligned, "ABCDEFGH"), "\x03\x0c\x41\x84\x0c\x21\x52\xc4\xc8\x11\x24");
  EXPECT_EQ(compress(*aligned, "AB"), "\x01\x05\x06");

  const Owned<lzw_state> standard = lzw_new_sender(lzw_bits_setting, lzw_mode_setting);
  EXPECT_EQ(compress(*standard, "A").substr(0, 2), "\x03\x10");
}

TEST(Lzw, AFullBufferGetsASuccessorRatherThanAnOverrun) {
  Packet out = buf_alloc_wait(3);
  out.room()[0] = 'x';
  out.commit(1);
  const Owned<lzw_state> sender = lzw_new_sender(16, lzw_mode::compact);
  const std::string text = random_text(2000, 256, 10);
  for (const char c : text) lzw_encode_char(*sender, static_cast<uint8_t>(c), out);
  lzw_flush(*sender, out);
  const std::string stream = buf_to_text(out);
  ASSERT_EQ(stream[0], 'x');
  const Owned<lzw_state> receiver = lzw_new_receiver();
  EXPECT_EQ(expand(*receiver, stream.substr(1)), text);
}

TEST(Lzw, AFullTableIsClearedWithACodeOneBitWider) {
  std::string text;
  std::vector<Code> codes;
  for (uint32_t byte = 0; byte < 254; ++byte) {
    text += static_cast<char>(byte);
    codes.push_back({byte});
  }
  // Entry 510 fills the table: the pending byte 253, then the clear code at 10 bits, then a fresh table.
  codes.insert(codes.end(), {{256, 10}, {'a'}, {258}, {257}});
  std::string expected = stream_of(9, codes);
  expected.pop_back();  // the end of the flush code waits for the next packet
  for (const int mode : {lzw_mode::compact, lzw_mode::fast}) {
    const Owned<lzw_state> sender = lzw_new_sender(9, mode);
    EXPECT_EQ(compress(*sender, text + "aaa"), expected) << mode;
  }
  const Owned<lzw_state> receiver = lzw_new_receiver();
  EXPECT_EQ(expand(*receiver, expected), text + "aaa");
}

TEST(Lzw, EverythingUpToEachFlushComesBackAtEveryWidth) {
  // Random bytes fill the table, a small alphabet makes long strings, and a run makes the longest: at
  // 16 bits far beyond any one buffer.
  const std::string texts[] = {random_text(100'000, 256, 1), random_text(30'000, 5, 2),
                               std::string(150'000, 'x')};
  std::mt19937 random(3);
  for (int bits = lzw_fewest_bits; bits <= lzw_most_bits; ++bits) {
    for (const int mode : {lzw_mode::compact, lzw_mode::fast}) {
      for (const std::string& text : texts) {
        const Owned<lzw_state> sender = lzw_new_sender(bits, mode);
        const Owned<lzw_state> receiver = lzw_new_receiver();
        std::string stream;
        for (size_t at = 0; at < text.size();) {
          const size_t piece = random() % 3000 + 1;
          stream += compress(*sender, text.substr(at, piece));
          at += piece;
        }
        const std::string back = expand(*receiver, stream, random() % 700 + 1);
        ASSERT_EQ(back.size(), text.size()) << bits << " " << mode;
        ASSERT_TRUE(back == text) << bits << " " << mode;
        EXPECT_EQ(sender->byte_count, text.size());
        EXPECT_EQ(receiver->byte_count, text.size());
      }
    }
  }
}

TEST(Lzw, TheSenderComesDownToANarrowerPeer) {
  // Far enough into a stream that the codes are 13 bits wide.
  const std::string text = random_text(6000, 256, 4);
  const std::string peer_header = "\x03\x0c";

  struct Case {
    size_t sent_before;
    bool clears;
  };
  for (const Case& c : {Case{6000, true}, Case{100, false}}) {
    const Owned<lzw_state> sender = lzw_new_sender(16, lzw_mode::compact);
    const Owned<lzw_state> receiver = lzw_new_receiver();
    const Owned<lzw_state> far_end = lzw_new_receiver();
    std::string stream = compress(*sender, text.substr(0, c.sent_before));
    ASSERT_EQ(sender->width > 12, c.clears);

    Packet in = buf_from_data(bytes_of(peer_header));
    Packet out;
    EXPECT_EQ(lzw_decode_char(*receiver, *sender, in, out), -1);
    EXPECT_EQ(receiver->max_width, 12);
    EXPECT_EQ(sender->max_width, 12);
    EXPECT_EQ(!out.empty(), c.clears);
    EXPECT_EQ(sender->width, 9);

    // The reader's clear code goes out with what is written next.
    for (const char ch : text) lzw_encode_char(*sender, static_cast<uint8_t>(ch), out);
    lzw_flush(*sender, out);
    stream += buf_to_text(out);
    EXPECT_LE(sender->width, 13);
    EXPECT_EQ(expand(*far_end, stream), text.substr(0, c.sent_before) + text);
  }

  // A peer's limit can come when our width already equals it and the table is one short of full; the
  // next entry must still clear it.
  const Owned<lzw_state> sender = lzw_new_sender(16, lzw_mode::fast);
  std::string prefix;
  Packet out;
  for (uint32_t i = 0; sender->next_code + 2 < 1u << 10; ++i) {
    const char ch = static_cast<char>(i * 7 % 251);
    prefix += ch;
    lzw_encode_char(*sender, static_cast<uint8_t>(ch), out);
  }
  ASSERT_EQ(sender->width, 10);
  ASSERT_EQ(sender->next_code, 1022u);
  sender->max_width = 10;
  const std::string more = random_text(5000, 256, 5);
  for (const char ch : more) lzw_encode_char(*sender, static_cast<uint8_t>(ch), out);
  lzw_flush(*sender, out);
  EXPECT_LE(sender->next_code, 1023u);
  const Owned<lzw_state> receiver = lzw_new_receiver();
  std::string stream = buf_to_text(out);
  stream[1] = 10;
  EXPECT_EQ(expand(*receiver, stream), prefix + more);
}

TEST(Lzw, AHostileStreamIsSkippedNotObeyed) {
  {
    // A code past the table, and a code equal to the next with no code before it, mean nothing.
    const Owned<lzw_state> receiver = lzw_new_receiver();
    EXPECT_EQ(expand(*receiver, stream_of(9, {{'A'}, {300}, {'B'}, {257}, {260}, {'C'}})), "A?B?C");
  }
  {
    // The code equal to the next one is the string before and its own first character.
    const Owned<lzw_state> receiver = lzw_new_receiver();
    EXPECT_EQ(expand(*receiver, stream_of(9, {{'A'}, {258}, {259}})), "AAAAAA");
  }
  {
    // The announced width is held to 9..16, whatever the peer says.
    for (const int announced : {0, 8, 17, 255}) {
      const Owned<lzw_state> receiver = lzw_new_receiver();
      const Owned<lzw_state> sender = lzw_new_sender(16, lzw_mode::compact);
      Packet in = buf_from_data(bytes_of(std::string{3, static_cast<char>(announced)}));
      Packet out;
      lzw_decode_char(*receiver, *sender, in, out);
      EXPECT_EQ(receiver->max_width, announced < 9 ? 9 : 16);
      EXPECT_EQ(sender->max_width, announced < 9 ? 9 : 16);
    }
  }
  {
    // A stream that never clears stops adding entries at 65534, and the node does not run out of
    // memory however long it goes on.
    std::vector<Code> codes;
    uint32_t next = 258;
    int width = 9;
    codes.push_back({'a'});
    for (int i = 0; i < 70'000; ++i) {
      codes.push_back({'a' + static_cast<uint32_t>(i % 20), width});
      if (next <= 65534) {
        ++next;
        if (next + 1 == 1u << width) ++width;
      }
    }
    codes.push_back({65535, width});  // equal to the next code, but no entry can be made
    const Owned<lzw_state> receiver = lzw_new_receiver();
    const std::string text = expand(*receiver, stream_of(16, codes), 4096);
    EXPECT_EQ(receiver->next_code, 65535u);
    EXPECT_EQ(text.back(), '?');
    EXPECT_EQ(text.size(), 70'002u);
  }
  {
    // Noise decodes to something, or to errors, and nothing worse.
    std::mt19937 random(6);
    for (int round = 0; round < 50; ++round) {
      const Owned<lzw_state> receiver = lzw_new_receiver();
      expand(*receiver, random_text(20'000, 256, static_cast<unsigned>(round)), random() % 100 + 1);
    }
  }
}

}  // namespace
}  // namespace mirt
