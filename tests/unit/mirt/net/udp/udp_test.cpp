/*
 * Tests UDP from the binding of ports up to the socket calls and the status command. datagram_to()
 * builds a datagram from the host, receive() or broadcast() hands it to interface "a", and it then
 * waits on the UCB until udp_take_datagram() or a socket read takes it. Refused datagrams show up
 * as counts in udp_mib, and the callback note() records how many are queued.
 */
#include "mirt/net/udp/udp.h"

#include <gtest/gtest.h>

#include "mirt/kernel/core/socket_handle.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/udp/udp_header.h"
#include "tests/unit/mirt/net/ip/ip_fixture.h"

namespace mirt {
namespace {

using testing::HasSubstr;

class UdpTest : public RouterTest {
 protected:
  static constexpr uint16_t host_port = 5000;

  /// A datagram from the host to a port of the node.
  Datagram datagram_to(uint32_t dest, uint16_t port, const Data& data, bool with_checksum = true) const {
    Packet packet = buf_from_data(data);
    const auto length = static_cast<uint16_t>(data.size() + udp_header_length);
    // The length stands in both the UDP header and the pseudo header, and includes the 8 header
    // bytes.
    encode_udp_header({host_port, port, length, 0}, packet, {host_a, dest, ip_protocol::udp, length});
    Data bytes = buf_to_data(packet);
    // A checksum of 0 tells the receiver that none was computed.
    if (!with_checksum) bytes[6] = bytes[7] = 0;
    return {{.id = 9, .ttl = 64, .protocol = ip_protocol::udp, .source = host_a, .dest = dest}, bytes};
  }

  /// As a link broadcast on "a"; what was sent meanwhile.
  std::vector<Sent> broadcast(const Datagram& datagram) {
    sent().clear();
    handle_ip_datagram(&a, nullptr, buf_from_data(datagram.bytes()), true);
    settle();
    return std::exchange(sent(), {});
  }

  static std::vector<int>& told() {
    static std::vector<int> all;
    return all;
  }
  static void note(iface*, UCB&, int queued) { told().push_back(queued); }
};

TEST_F(UdpTest, ABoundPortTakesDatagramsWithTheirSender) {
  // Address 0 takes datagrams for any of the node's addresses, and so blocks a second bind of port
  // 53 to own_a.
  UCB* any = udp_bind_port({0, 53}, note);
  ASSERT_NE(any, nullptr);
  EXPECT_EQ(udp_bind_port({own_a, 53}, note), nullptr);
  EXPECT_TRUE(receive(a, datagram_to(own_a, 53, counting(20))).empty());
  EXPECT_TRUE(receive(a, datagram_to(own_b, 53, counting(5), false)).empty());
  // The callback gets the number of datagrams waiting, not bytes. The one without a checksum is
  // accepted too.
  EXPECT_EQ(told(), (std::vector<int>{1, 2}));
  internet_socket from;
  Packet data;
  EXPECT_EQ(udp_take_datagram(any, &from, &data), 20);
  EXPECT_EQ(from, (internet_socket{host_a, host_port}));
  EXPECT_EQ(buf_to_data(data), counting(20));
  // Both results may be null; the datagram is still removed and its length returned.
  EXPECT_EQ(udp_take_datagram(any, nullptr, nullptr), 5);
  // An empty queue gives -1, since 0 is the length of a datagram without data.
  EXPECT_EQ(udp_take_datagram(any, &from, &data), -1);
  EXPECT_EQ(udp_mib[UdpMib::in_datagrams], 2u);

  // A bad checksum, or a datagram shorter than its header, is counted and dropped.
  Datagram bad = datagram_to(own_a, 53, counting(20));
  bad.data[10] ^= 1;
  EXPECT_TRUE(receive(a, bad).empty());
  Datagram cut = datagram_to(own_a, 53, {});
  cut.data.resize(7);
  EXPECT_TRUE(receive(a, cut).empty());
  EXPECT_EQ(udp_mib[UdpMib::in_errors], 2u);
  EXPECT_EQ(any->rcvcnt, 0);
  EXPECT_EQ(udp_release_port(any), 0);
  EXPECT_EQ(udp_release_port(any), -1);
}

TEST_F(UdpTest, AClosedPortDrawsPortUnreachableButNotForABroadcast) {
  const Datagram datagram = datagram_to(own_a, 99, counting(12));
  auto out = receive(a, datagram);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].datagram.ip.protocol, ip_protocol::icmp);
  const IcmpMessage icmp = IcmpMessage::parse(out[0].datagram.data);
  // Type 3 with code 3 is port unreachable. The rest of the message holds the quoted datagram,
  // whose IP header takes the first 20 bytes, hence the offset below.
  EXPECT_EQ(icmp.header.type, 3);
  EXPECT_EQ(icmp.header.code, 3);
  // It quotes the UDP header.
  EXPECT_EQ(Data(icmp.rest.begin() + 20, icmp.rest.begin() + 28),
            Data(datagram.data.begin(), datagram.data.begin() + 8));

  // Many hosts on the link could answer a broadcast at once, so nothing is sent. The miss is still
  // counted, which makes 2 with the one above.
  EXPECT_TRUE(broadcast(datagram).empty());
  EXPECT_EQ(udp_mib[UdpMib::no_ports], 2u);

  // A broadcast goes to the port bound to the receiving interface's address.
  UCB* bound = udp_bind_port({own_a, 99}, note);
  EXPECT_TRUE(broadcast(datagram_to(ip_of("10.1.255.255"), 99, counting(3))).empty());
  EXPECT_EQ(bound->rcvcnt, 1);
}

TEST_F(UdpTest, APortHoldsAtMostSixtyFourKilobytes) {
  UCB* ucb = udp_bind_port({0, 53}, nullptr);
  const long before = long{heap_counters.allocations} - long{heap_counters.frees};
  for (int i = 0; i < 100; ++i) receive(a, datagram_to(own_a, 53, counting(1400)));
  // 46 datagrams hold 64400 bytes and a 47th would pass 65536, so the other 54 are dropped and
  // counted as errors.
  EXPECT_EQ(ucb->rcvcnt, 65536 / 1400);
  EXPECT_EQ(udp_mib[UdpMib::in_errors], 100u - 65536 / 1400);
  while (udp_take_datagram(ucb, nullptr, nullptr) != -1) {
  }
  receive(a, datagram_to(own_a, 53, counting(1400)));
  EXPECT_EQ(ucb->rcvcnt, 1);
  udp_take_datagram(ucb, nullptr, nullptr);

  // Empty datagrams fill it too, each with its sender in front, before its count could wrap.
  const Datagram empty = datagram_to(own_a, 53, {});
  for (int i = 0; i < 65536 / 6 + 10; ++i)
    handle_ip_datagram(&a, nullptr, buf_from_data(empty.bytes()), false);
  settle();
  // At 6 bytes for each sender, 10922 datagrams come to 65532 bytes; the ten beyond them are
  // refused.
  EXPECT_EQ(ucb->rcvcnt, 65536 / 6);
  udp_release_port(ucb);
  // Releasing the port has to free the datagrams that are still queued on it.
  EXPECT_EQ(long{heap_counters.allocations} - long{heap_counters.frees}, before);
}

TEST_F(UdpTest, SendingComputesTheChecksum) {
  sent().clear();
  // The last argument cuts the 30 bytes of data to 10, and the result counts the header too: 10 +
  // 8 = 18. The local address of 0 is replaced by own_a in the datagram.
  EXPECT_EQ(udp_send_datagram({0, 53}, {host_a, host_port}, 0, 0, buf_from_data(counting(30)), 10), 18);
  settle();
  ASSERT_EQ(sent().size(), 1u);
  const Datagram& out = sent()[0].datagram;
  EXPECT_EQ(out.ip.source, own_a);
  EXPECT_EQ(out.data.size(), 18u);
  Packet packet = buf_from_data(out.data);
  const pseudo_header pseudo{own_a, host_a, ip_protocol::udp, 18};
  EXPECT_EQ(compute_internet_checksum(&pseudo, packet), 0);
  EXPECT_EQ(udp_mib[UdpMib::out_datagrams], 1u);

  // A sum of 0 goes as 0xffff: two data bytes that hold the sum without them make it so.
  Data zero_sum(2);
  Packet probe = buf_from_data(zero_sum);
  encode_udp_header({1, 2, 10, 0}, probe, {own_a, host_a, ip_protocol::udp, 10});
  // The checksum is the complement of the sum. Adding it as data brings the sum to 0xffff, whose
  // complement is 0, and a 0 in the field would mean that there is no checksum.
  put_be16(zero_sum.data(), decode_udp_header(probe)->checksum);
  Packet zeroed = buf_from_data(zero_sum);
  encode_udp_header({1, 2, 10, 0}, zeroed, {own_a, host_a, ip_protocol::udp, 10});
  EXPECT_EQ(decode_udp_header(zeroed)->checksum, 0xffff);

  // With 8 and 20 bytes of headers this makes 65538, more than the 65535 an IP datagram can hold,
  // so the result is 0.
  EXPECT_EQ(udp_send_datagram({0, 53}, {host_a, host_port}, 0, 0, buf_from_data(Data(65510))), 0);
}

TEST_F(UdpTest, SocketsAndStatus) {
  Socket s = Socket::adopt(sock_create(sock_family::internet, sock_kind::datagram));
  const socket_address local{.port = 53};
  ASSERT_EQ(sock_bind(s, &local, 16), 0);
  Socket other = Socket::adopt(sock_create(sock_family::internet, sock_kind::datagram));
  EXPECT_EQ(sock_bind(other, &local, 16), -1);
  EXPECT_EQ(sock_errno, sock_error::in_use);
  receive(a, datagram_to(own_a, 53, counting(10)));
  // The queue length counts datagrams here, so it is 1 though 10 bytes wait.
  EXPECT_EQ(sock_queue_length(s, 0), 1);
  Packet chain;
  socket_address from;
  int length = 16;
  EXPECT_EQ(sock_recv_buffer(s, &chain, 0, &from, &length), 10);
  EXPECT_EQ(from.address, host_a);
  EXPECT_EQ(from.port, host_port);
  sent().clear();
  const socket_address to{.port = host_port, .address = host_a};
  EXPECT_EQ(sock_send_buffer(s, buf_from_data(counting(4)), 0, &to, 16), 4);
  settle();
  EXPECT_EQ(sent().size(), 1u);

  // A second datagram, left unread, brings InDatagrams to 2 and puts 1 in the Rcv-Q column.
  receive(a, datagram_to(own_a, 53, counting(10)));
  take_output();
  udp_command(std::vector<std::string>{"udp", "status"});
  const std::string text = take_output();
  EXPECT_THAT(text, HasSubstr(strprintf("(%2u)udp%-17s%10lu     ", 1u, "InDatagrams", 2ul)));
  EXPECT_THAT(text, HasSubstr(strprintf("(%2u)udp%-17s%10lu\n", 4u, "OutDatagrams", 1ul)));
  EXPECT_THAT(text, HasSubstr("&UCB     Rcv-Q  Local socket\n" +
                              strprintf("%8lx%6u  %s\n", static_cast<unsigned long>(udp_handle(*ucb_list)),
                                        1u, "0.0.0.0:domain")));
  // Assigning an empty Socket closes the old one and so releases its port. The bind of other
  // failed, so no UCB is left.
  s = Socket();
  EXPECT_EQ(ucb_list, nullptr);
}

}  // namespace
}  // namespace mirt
