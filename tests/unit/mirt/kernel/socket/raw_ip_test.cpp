/*
 * Tests raw internet sockets by handing datagrams straight to local delivery, with no interface
 * involved. One socket is followed from its first datagram through connecting and sending to
 * shutdown, after which its receiver has left the list.
 */
#include "mirt/net/ip/raw_ip.h"

#include "mirt/net/ip/ip.h"
#include "tests/unit/mirt/kernel/socket/socket_test.h"

namespace mirt {
namespace {

using RawIpSocket = SocketTest;

constexpr uint8_t protocol = 253;

void deliver(uint32_t source, std::string_view text) {
  ip_header ip;
  ip.protocol = protocol;
  ip.source = source;
  ip.dest = 0x2c000002;
  ip.ttl = 30;
  // The length covers header and text, though the packet passed on holds the text alone.
  ip.length = static_cast<uint16_t>(ip_header_length + text.size());
  ip_deliver_local(nullptr, ip, buf_from_data(bytes_of(text)), false);
}

TEST_F(RawIpSocket, AReaderGetsEachDatagramOfItsProtocolWithoutTheHeader) {
  Socket s = Socket::adopt(sock_create(sock_family::internet, sock_kind::raw, protocol));
  ASSERT_NE(s.number(), -1);
  std::string got;
  socket_address from;
  int length = sizeof from;
  spawn([&] {
    Packet chain;
    if (sock_recv_buffer(s, &chain, 0, &from, &length) > 0) got = buf_to_text(chain);
  });
  deliver(0x2c000001, "first");
  settle();
  EXPECT_EQ(got, "first");
  EXPECT_EQ(from.address, 0x2c000001u);
  EXPECT_EQ(length, 16);

  deliver(0x2c000001, "second");
  // Datagrams are counted here, not bytes: "second" counts as 1.
  EXPECT_EQ(sock_queue_length(s, 0), 1);
  EXPECT_EQ(sock_queue_length(s, 1), 0);

  // Without a peer there is no destination, so sending fails until the connect below. The 4 it
  // then returns is the text without a header.
  EXPECT_EQ(error_of(sock_send_buffer(s, buf_from_data(bytes_of("x")))), sock_error::not_connected);
  const socket_address peer{.address = 0x2c000001};
  EXPECT_EQ(sock_connect(s, &peer, 16), 0);
  EXPECT_EQ(sock_send_buffer(s, buf_from_data(bytes_of("ping"))), 4);

  // The receiver goes with the shutdown; the number with the last reference.
  EXPECT_EQ(sock_shutdown(s, 2), 0);
  EXPECT_EQ(raw_ip_list, nullptr);
  EXPECT_EQ(receive(s), "<8>");
  s = Socket();
  // The fixture holds the first two numbers, so this test's socket had the third.
  EXPECT_EQ(sock_lookup(first_socket + 2), nullptr);
}

}  // namespace
}  // namespace mirt
