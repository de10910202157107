/*
 * Gives IP tests a router with two interfaces and a way to see what it sends in answer to a
 * datagram. A Datagram is turned into bytes, queued as received on "a", and after the node has
 * settled each captured frame is parsed back into a Datagram. Parsing also checks the header
 * checksum and length, so tests get those checks without asking. Captured frames gather in one
 * shared list that take_sent empties, so whatever an earlier direct call sent shows up in the next
 * feed.
 */
#pragma once

#include <vector>

#include "tests/unit/zorv/node_test.h"
#include "zorv/kernel/iface/dispatch.h"
#include "zorv/net/ip/address.h"
#include "zorv/net/ip/icmp.h"
#include "zorv/net/ip/ip.h"

namespace zorv {

using Data = std::vector<uint8_t>;

inline uint32_t ip_of(std::string_view text) { return parse_dotted_address(text); }

/// Bytes that show it when they are moved or repeated.
inline Data counting(size_t length) {
  // 251 is prime, so bytes repeat only at distances that are multiples of 251. A block moved by 8
  // or 552 bytes therefore does not match.
  Data data(length);
  for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(i % 251);
  return data;
}

// Both bounds are offsets from the start, with "to" left out. They must lie within the data, as
// nothing checks them.
inline Data slice(const Data& data, size_t from, size_t to) { return {data.data() + from, data.data() + to}; }

inline Data icmp_message(const icmp_header& header, const Data& data) {
  Packet packet = buf_from_data(data);
  encode_icmp_header(header, packet);
  return buf_to_data(packet);
}

struct Datagram {
  ip_header ip;
  Data data;
  std::string via;

  Datagram& with_options(const Data& options) {
    std::copy(options.begin(), options.end(), ip.options.begin());
    // Options must come in multiples of 4 bytes and at most 40, since the header length field
    // counts words and stops at 60 bytes.
    ip.optlen = static_cast<uint8_t>(options.size());
    return *this;
  }
  Data options() const { return {ip.options.data(), ip.options.data() + ip.optlen}; }

  /// With the true length, unless the header has been given one.
  Data bytes() const {
    // Working on a copy keeps the stored length at 0, so a test can change the data and encode
    // again. A length set by hand, such as 19, goes out as it is.
    ip_header header = ip;
    if (header.length == 0) header.length = static_cast<uint16_t>(ip.header_length() + data.size());
    Packet packet = buf_from_data(data);
    encode_ip_header(header, packet);
    return buf_to_data(packet);
  }

  static Datagram parse(Bytes bytes, std::string via = "") {
    Packet packet = buf_from_data(bytes);
    // A sum over the header with its checksum field included gives 0 when the checksum is right.
    // This has to come before decoding, which takes the header off the packet.
    EXPECT_EQ(compute_internet_checksum(nullptr, packet, peek_ip_header_length(packet)), 0);
    const ip_header ip = decode_ip_header(packet).value();
    EXPECT_EQ(ip.length, bytes.size());
    return {ip, buf_to_data(packet), std::move(via)};
  }
};

/// A router between "a" (10.1.0.0/16) and "b" (10.2.0.0/16, MTU 576), which carry bare datagrams.
class RouterTest : public NodeTest {
 protected:
  static constexpr uint8_t unknown_protocol = 99;

  // The addresses must stay declared before the interfaces, because members are initialized in
  // that order and the interfaces use them.
  const uint32_t own_a = ip_of("10.1.0.1");
  const uint32_t own_b = ip_of("10.2.0.1");
  const uint32_t host_a = ip_of("10.1.0.9");
  const uint32_t host_b = ip_of("10.2.0.9");
  iface& a = attach_test_iface("a", "None", own_a);
  iface& b = attach_test_iface("b", "None", own_b, 576);

  RouterTest() {
    run("route add 10.1.0.0/16 a");
    run("route add 10.2.0.0/16 b");
  }

  Datagram to(uint32_t dest, Data data = counting(16), uint8_t protocol = unknown_protocol) const {
    return {{.source = host_a, .dest = dest, .id = 7, .ttl = 64, .protocol = protocol}, std::move(data)};
  }

  static std::vector<Datagram> take_sent() {
    settle();
    std::vector<Datagram> out;
    for (const auto& frame : std::exchange(sent, {})) out.push_back(Datagram::parse(frame.bytes, frame.via));
    return out;
  }

  /// What leaves the node when this comes in on "a".
  std::vector<Datagram> feed(const Data& bytes) {
    enqueue_received(&a, LinkClass::slip, buf_from_data(bytes));
    return take_sent();
  }
  std::vector<Datagram> feed(const Datagram& datagram) { return feed(datagram.bytes()); }

  /// The same in short: the interface of each datagram, and "type/code" for one of the node's own ICMP.
  std::string outcome(const Datagram& datagram) {
    std::string text;
    for (const Datagram& out : feed(datagram)) {
      text += (text.empty() ? "" : " ") + out.via;
      // Forwarded ICMP has a foreign source address and shows just its interface, so "b a:12/0"
      // means one datagram passed on and one error sent back.
      if (out.ip.protocol != ip_protocol::icmp || !find_iface_by_address(out.ip.source)) continue;
      text += ":" + std::to_string(out.data[0]) + "/" + std::to_string(out.data[1]);
    }
    return text;
  }
};

}  // namespace zorv
