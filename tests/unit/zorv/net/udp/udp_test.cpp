/*
 * Feeds hand-made datagrams to the UDP layer and compares its queues, counters, ICMP errors and
 * sent bytes. receive() builds the IP header, hands the datagram straight to handle_udp_datagram()
 * and then settles. last_sent() strips the IP header from the newest frame, so something must have
 * been sent before it is called.
 */
#include "zorv/net/udp/udp.h"

#include "tests/unit/zorv/node_test.h"
#include "zorv/net/ip/route.h"

namespace zorv {
namespace {

using testing::ElementsAre;

constexpr uint32_t node_address = 0x2c000001;
constexpr uint32_t peer_address = 0x2c000002;

class UdpTest : public NodeTest {
 protected:
  UdpTest() { insert_route(0, 0, 0, &lan, 1, 0, false); }

  void receive(const std::vector<uint8_t>& datagram, bool broadcast = false) {
    const ip_header ip{.source = peer_address,
                       .dest = broadcast ? 0x2cffffff : node_address,
                       .length = static_cast<uint16_t>(ip_header_length + datagram.size()),
                       .protocol = ip_protocol::udp};
    handle_udp_datagram(&lan, ip, buf_from_data(datagram), broadcast);
    settle();
  }

  /// What follows the IP header in the last frame sent.
  static std::vector<uint8_t> last_sent() {
    settle();
    return {sent.back().bytes.begin() + ip_header_length, sent.back().bytes.end()};
  }

  iface& lan = attach_test_iface("lan", "None", node_address);

  // From port 7 to port 4000.
  const std::vector<uint8_t> checked{0, 7, 0x0f, 0xa0, 0, 10, 0x2f, 0xc7, 'h', 'i'};
  // A zero checksum means that none was computed. The length field says 99 though 10 bytes are
  // there, and the datagram is still expected to be delivered.
  const std::vector<uint8_t> unchecked{0, 7, 0x0f, 0xa0, 0, 99, 0, 0, 'y', 'o'};
};

TEST_F(UdpTest, QueuesSoundDatagramsForTheBoundPort) {
  static int upcall_count;
  const uint32_t free_before = heap_available();
  UCB* ucb = udp_bind_port({node_address, 4000}, [](iface*, UCB&, int queued) { upcall_count = queued; });
  receive(checked);
  receive(unchecked, true);
  // The changed letter no longer fits the checksum, and the next datagram is one byte short of the
  // 8-byte header; these are the two udpInErrors.
  receive({0, 7, 0x0f, 0xa0, 0, 10, 0x2f, 0xc7, 'h', 'o'});
  receive({0, 7, 0x0f, 0xa0, 0, 7, 0});
  EXPECT_EQ(upcall_count, 2);
  EXPECT_EQ(run("udp status"),
            "( 1)udpInDatagrams               2     ( 2)udpNoPorts                   0\n"
            "( 3)udpInErrors                  2     ( 4)udpOutDatagrams              0\n"
            "&UCB Rcv-Q  Local socket\n"
            "0001     2  44.0.0.1:4000\n");

  udp_release_memory();
  for (const char* text : {"hi", "yo"}) {
    const UdpDatagram datagram = udp_take_datagram(*ucb).value();
    EXPECT_EQ(datagram.sender, (Endpoint{peer_address, 7}));
    EXPECT_EQ(buf_to_text(datagram.data), text);
  }
  EXPECT_FALSE(udp_take_datagram(*ucb));
  EXPECT_EQ(net_error, NetError::would_block);

  receive(checked);
  udp_release_port(*ucb);
  EXPECT_EQ(heap_available(), free_before);
}

TEST_F(UdpTest, AClosedPortIsReportedUnlessTheDatagramWasBroadcast) {
  receive(unchecked, true);
  EXPECT_TRUE(sent.empty());
  receive(checked);
  const std::vector<uint8_t> error = last_sent();
  EXPECT_THAT(Bytes(error).first(2), ElementsAre(3, 3));
  // The ICMP error has its own 8-byte header, then quotes the IP header and the first 8 bytes of
  // the datagram.
  EXPECT_TRUE(std::equal(checked.begin(), checked.begin() + 8, error.begin() + 8 + ip_header_length));
  EXPECT_EQ(udp_mib[UdpMib::no_ports], 2u);
}

TEST_F(UdpTest, AWildcardBindingTakesThePortForEveryAddress) {
  EXPECT_TRUE(udp_bind_port({node_address, 53}, nullptr));
  // A wildcard may join an existing specific binding, but afterwards another address cannot take
  // the port.
  EXPECT_TRUE(udp_bind_port({0, 53}, nullptr));
  EXPECT_FALSE(udp_bind_port({0x0a000001, 53}, nullptr));
  EXPECT_EQ(net_error, NetError::connection_exists);
}

TEST_F(UdpTest, SendsWithAChecksumThatIsNeverZero) {
  const auto send = [](const std::vector<uint8_t>& data) {
    return udp_send_datagram({0, 7}, {peer_address, 4000}, buf_from_data(data));
  };
  EXPECT_EQ(send({'h', 'i'}), 2);
  EXPECT_EQ(last_sent(), checked);
  // These bytes bring the sum to 0xffff, whose complement is 0. Since zero stands for no checksum,
  // 0xffff goes out instead.
  send({0x98, 0x30});
  EXPECT_THAT(last_sent(), ElementsAre(0, 7, 0x0f, 0xa0, 0, 10, 0xff, 0xff, 0x98, 0x30));
  // 65508 bytes plus 8 of UDP and 20 of IP header make 65536, one more than the IP length field
  // holds.
  EXPECT_EQ(send(std::vector<uint8_t>(65508)), -1);
}

}  // namespace
}  // namespace zorv
