#pragma once

#include <string>
#include <vector>

#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/iface/dispatch.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/net/icmp/icmp_error.h"
#include "mirt/net/ip/address.h"
#include "mirt/net/ip/ip.h"
#include "mirt/net/ip/route.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {

using Data = std::vector<uint8_t>;

inline uint32_t ip_of(std::string_view text) { return parse_dotted_quad(text); }

/// Bytes that show it when they are moved or repeated.
inline Data counting(size_t length) {
  Data data(length);
  for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(i % 251);
  return data;
}

struct Datagram {
  ip_header ip;
  Data data;

  Datagram& with_options(const Data& options) {
    std::copy(options.begin(), options.end(), ip.options.begin());
    ip.optlen = static_cast<uint8_t>(options.size());
    return *this;
  }
  Data options() const { return {ip.options.data(), ip.options.data() + ip.optlen}; }

  /// With the true length, unless the header has been given one.
  Data bytes() const {
    ip_header header = ip;
    if (header.length == 0) header.length = static_cast<uint16_t>(ip.header_length() + data.size());
    Packet packet = buf_from_data(data);
    encode_ip_header(header, packet);
    return buf_to_data(packet);
  }

  /// A reassembled datagram keeps the checksum of its first fragment's header.
  static Datagram parse(const Data& bytes, bool check_sum = true) {
    Packet packet = buf_from_data(bytes);
    if (check_sum) {
      EXPECT_EQ(compute_internet_checksum(nullptr, packet, peek_ip_header_length(packet)), 0);
    }
    const ip_header ip = decode_ip_header(packet).value();
    EXPECT_EQ(ip.length, bytes.size());
    return {ip, buf_to_data(packet)};
  }
};

/// What an ICMP message says, after its header.
struct IcmpMessage {
  icmp_header header;
  Data rest;

  static IcmpMessage parse(const Data& data) {
    Packet packet = buf_from_data(data);
    EXPECT_EQ(compute_internet_checksum(nullptr, packet), 0);
    const icmp_header header = decode_icmp_header(packet).value();
    return {header, buf_to_data(packet)};
  }
};

/// A datagram as an interface was asked to send it.
struct Sent {
  std::string via;
  uint32_t gateway;
  Datagram datagram;
};

/// A router between "a" (10.1.0.0/16) and "b" (10.2.0.0/16, MTU 576), which hand bare datagrams to the
/// test, and the network process.
class RouterTest : public KernelTest {
 protected:
  static constexpr uint8_t unknown_protocol = 99;

  const uint32_t own_a = ip_of("10.1.0.1");
  const uint32_t own_b = ip_of("10.2.0.1");
  const uint32_t host_a = ip_of("10.1.0.9");
  const uint32_t host_b = ip_of("10.2.0.9");
  iface& a = add_iface("a", own_a, 1500);
  iface& b = add_iface("b", own_b, 576);

  static std::vector<Sent>& sent() {
    static std::vector<Sent> all;
    return all;
  }

  RouterTest() {
    proc_create("network", 4096, network_process);
    insert_route(ip_of("10.1.0.0"), 16, 0, &a, 1, 0, route_private::no);
    insert_route(ip_of("10.2.0.0"), 16, 0, &b, 1, 0, route_private::no);
    settle();
  }

  static iface& add_iface(const char* name, uint32_t address, uint16_t mtu) {
    auto* made = new (heap_alloc_wait(sizeof(iface))) iface;
    made->name = name;
    made->address = address;
    made->mtu = mtu;
    made->send = [](Packet datagram, iface& via, uint32_t gateway, int, int, int, int) {
      sent().push_back({via.name, gateway, Datagram::parse(buf_to_data(datagram))});
      return 0;
    };
    made->next = iface_list;
    iface_list = made;
    return *made;
  }

  /// A datagram from the host on "a".
  Datagram from_a(uint32_t dest, Data data = counting(16), uint8_t protocol = unknown_protocol) const {
    return {{.id = 7, .ttl = 64, .protocol = protocol, .source = host_a, .dest = dest}, std::move(data)};
  }

  /// Received on an interface, as its driver would queue it; what was sent meanwhile.
  std::vector<Sent> receive(iface& on, const Data& bytes) {
    sent().clear();
    enqueue_received(&on, LinkClass::ip, buf_from_data(bytes));
    settle();
    return std::exchange(sent(), {});
  }
  std::vector<Sent> receive(iface& on, const Datagram& datagram) { return receive(on, datagram.bytes()); }

  static uint32_t count(IpMib row) { return ip_mib[row]; }
};

}  // namespace mirt
