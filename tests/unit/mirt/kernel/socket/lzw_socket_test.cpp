#include <random>

#include "mirt/kernel/socket/commands.h"
#include "mirt/kernel/socket/lzw_codec.h"
#include "mirt/kernel/text/text.h"
#include "tests/unit/mirt/kernel/socket/socket_test.h"

namespace mirt {
namespace {

using testing::HasSubstr;

// A local stream socket's writer and reader share its number, so what it compresses it decompresses.
class LzwSocket : public SocketTest {
 protected:
  static std::string read_all(int s, size_t count) {
    std::string text;
    sock_set_noblock(s, true);
    for (int c; text.size() < count && (c = sock_get_raw_char(s)) != -1;) text += static_cast<char>(c);
    return text;
  }
};

TEST_F(LzwSocket, CharactersTravelCompressedAndComeBackWhole) {
  const Socket s = local();
  lzw_init(s, 16, lzw_mode::compact);
  sock_put_char(s, 'A');
  sock_flush(s);  // one pending character is enough to send
  EXPECT_EQ(receive(s), "\x03\x10\x41\x02");

  std::mt19937 random(7);
  std::string text;
  for (int line = 0; line < 300; ++line) {
    for (int i = 0; i < 60; ++i) text += static_cast<char>('a' + random() % 8);
    text += '\n';
  }
  // In pieces that stay within the pipe's limit, one as a single write and one as formatted text.
  const Socket t = local();
  lzw_init(t, 12, lzw_mode::fast);
  std::string heard;
  for (size_t at = 0; at < text.size(); at += 2000) {
    const std::string piece = text.substr(at, 2000);
    if (at % 4000 == 0) {
      sock_put_string(t, piece);
    } else {
      sock_printf(t, "%s", piece.c_str());
    }
    sock_flush(t);
    EXPECT_LT(sock_queue_length(t, 0), static_cast<int>(piece.size()) * 2 / 3);
    heard += read_all(t, piece.size());
  }
  EXPECT_TRUE(heard == text);

  take_output();
  std::vector<std::string> words = {"socket", std::to_string(t.number())};
  socket_command(words);
  EXPECT_THAT(take_output(), HasSubstr(strprintf("Bytes compressed %zu\nBytes decompressed %zu\n",
                                                 text.size(), text.size())));
}

TEST_F(LzwSocket, AReaderComesDownToANarrowerPeerWithoutAnOutputBuffer) {
  const Socket s = local();
  lzw_init(s, 16, lzw_mode::compact);
  std::mt19937 random(9);
  std::string text;
  for (int i = 0; i < 1200; ++i) text += static_cast<char>(random());
  sock_put_string(s, text);
  sock_flush(s);
  std::string stream = receive(s);  // our own stream, read raw

  // The peer's header announces 9 bits, after our codes have passed 9: the reader writes a clear code.
  const Owned<lzw_state> peer = lzw_new_sender(9, lzw_mode::compact);
  Packet from_peer;
  for (const char c : std::string("hello")) lzw_encode_char(*peer, static_cast<uint8_t>(c), from_peer);
  lzw_flush(*peer, from_peer);
  sock_send_buffer(s, std::move(from_peer));
  EXPECT_EQ(read_all(s, 5), "hello");

  sock_put_string(s, text);
  sock_flush(s);
  stream += receive(s);
  const Owned<lzw_state> far_end = lzw_new_receiver();
  const Owned<lzw_state> unused = lzw_new_sender(16, lzw_mode::compact);
  Packet in = buf_from_data(bytes_of(stream));
  Packet out;
  std::string heard;
  for (int c; (c = lzw_decode_char(*far_end, *unused, in, out)) != -1;) heard += static_cast<char>(c);
  EXPECT_TRUE(heard == text + text);
}

TEST_F(LzwSocket, ABadCodeIsReportedAndSkipped) {
  const Socket s = local();
  lzw_init(s, 16, lzw_mode::compact);
  // 'A', then 300 (past the table), then 'B', at 9 bits each.
  const uint32_t bits = 'A' | 300u << 9 | uint32_t{'B'} << 18;
  const std::string stream = {3,
                              16,
                              static_cast<char>(bits),
                              static_cast<char>(bits >> 8),
                              static_cast<char>(bits >> 16),
                              static_cast<char>(bits >> 24)};
  send(s, stream);
  take_output();
  EXPECT_EQ(read_all(s, 2), "AB");
  EXPECT_EQ(take_output(), "LZW protocol error, process cmdintrp\n");
}

}  // namespace
}  // namespace mirt
