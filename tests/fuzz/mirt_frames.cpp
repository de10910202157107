// Frames into a node that has an interface of every link class, with the trace on: Ethernet, bare IP
// and AX.25 through packet drivers, and KISS on a serial line; in mirt4 also a SLIP line and AX.25 over
// IP. The input is a row of records with `separator` between them. A record's first byte says what the
// rest is: see `receive`.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "mirt/kernel/iface/iface.h"
#include "mirt/net/ip/ip_header.h"
#include "mirt/net/kiss/framing.h"
#include "mirt/net/tcp/tcp_header.h"
#include "mirt/net/udp/udp_header.h"
#include "mirt/release.h"
#include "mirt4/axip.h"
#include "platform/wiring.h"
#include "tests/fuzz/mirt_fuzz_node.h"
#include "tests/unit/pty.h"
#include "tests/unit/udp_wire.h"

namespace mirt {
namespace {

using Frame = std::vector<uint8_t>;

constexpr std::string_view separator = "\n--\n";
constexpr size_t ether_header = 14;
/// mirt4's AX.25-over-IP partner, which the bare-IP wire reaches.
constexpr uint32_t axip_partner = 0x0A030009;

class Frames : public FuzzNode {
 public:
  Frames() {
    pc::wire_packet_drivers();
    pc::wire_uarts();
  }

 private:
  void feed(std::string_view input) override {
    sent_.clear();
    configure({"attach packet 60 eth0 5 1500 10.0.0.1", "attach packet 61 sl0 5 576 10.0.0.1",
               "attach packet 62 ap0 5 256", "attach asy 3f8 4 ax25 ax0 2048 256 9600",
               "attach kiss ax0 2 ax2", "ifconfig ap0 ipaddress 10.0.0.1", "ifconfig ax0 ipaddress 10.0.0.1",
               "route add 10.1.0.0/24 eth0", "route add 10.2.0.0/24 ap0", "route add 10.3.0.0/24 sl0",
               "route add 10.4.0.0/24 ax0", "trace eth0 211 /trace", "trace sl0 111 /trace",
               "trace ap0 11 /trace", "trace ax0 211 /trace"});
    if constexpr (release::mirt4) {
      configure({"attach asy 2f8 3 slip sl1 2048 576 9600", "attach axip ax9 256 10.3.0.9",
                 "route add 10.5.0.0/24 sl1", "trace sl1 211 /trace", "trace ax9 211 /trace"});
    }
    while (!input.empty()) {
      const std::string_view record = input.substr(0, input.find(separator));
      input.remove_prefix(std::min(record.size() + separator.size(), input.size()));
      if (record.size() > 1) receive(record[0], record.substr(1));
      collect();
    }
    for (const char* line :
         {"arp", "ax25 heard", "ax25 status", "tcp status", "ip status", "udp status", "icmp status",
          "ifconfig", "detach eth0", "detach sl0", "detach ap0", "detach ax2", "detach ax0"}) {
      const std::string output = run(line);
      if (std::getenv("FUZZ_SHOW")) std::fprintf(stderr, "%s\n%s", line, output.c_str());
    }
    if constexpr (release::mirt4) {
      run("detach sl1");
      run("detach ax9");
    }
    collect();
    if (std::getenv("FUZZ_SHOW")) std::fputs(read_file("trace").c_str(), stderr);
  }

  void receive(char kind, std::string_view rest) {
    Frame bytes(rest.begin(), rest.end());
    switch (kind) {
      case 'E': return ethernet_wire_.send(to_node(bytes));
      case 'e': return ethernet_wire_.send(to_node(with_ip_checksums(bytes, ether_header)));
      case 'I': return ip_wire_.send(with_ip_checksums(bytes, 0));
      case 'i': return ip_wire_.send(bytes);
      case 'A': return ax25_wire_.send(bytes);
      case 'K': serial_.write(rest); return pass_ms(static_cast<uint32_t>(rest.size()) + 50);
      case 'W': return pass_ms(static_cast<uint8_t>(rest[0]) * 50u);
    }
    if constexpr (release::mirt4) {
      switch (kind) {
        case 'S': slip_.write(rest); return pass_ms(static_cast<uint32_t>(rest.size()) + 50);
        case 's': return receive('S', as_text(slip_frame_encode(buf_from_data(with_ip_checksums(bytes, 0)))));
        case 'X': return ip_wire_.send(in_axip(bytes));
      }
    }
  }

  /// The datagrams that the node sent on Ethernet, kept for the sequence numbers; the other wires are
  /// drained so that they never fill.
  void collect() {
    pass_ms(60);
    for (const Frame& frame : ethernet_wire_.received()) {
      if (frame.size() > ether_header) sent_.emplace_back(frame.begin() + ether_header, frame.end());
    }
    ip_wire_.received();
    ax25_wire_.received();
    serial_.read();
    slip_.read();
  }

  /// A frame to the all-zero address goes to the node's own.
  static Frame to_node(Frame frame) {
    const iface* ethernet = find_iface_by_name("eth0");
    if (frame.size() >= 6 && std::all_of(frame.begin(), frame.begin() + 6, [](uint8_t b) { return !b; }) &&
        ethernet && ethernet->hardware_address.size() == 6) {
      std::copy(ethernet->hardware_address.begin(), ethernet->hardware_address.end(), frame.begin());
    }
    return frame;
  }

  /// Puts in what a fuzzer cannot guess: the lengths and checksums of IP, ICMP, UDP and TCP, and the
  /// node's last initial sequence number, from which an acknowledgement is taken to count.
  Frame with_ip_checksums(const Frame& frame, size_t at) const {
    if (frame.size() < at) return frame;
    Packet packet = buf_from_data(Bytes(frame).subspan(at));
    auto ip = decode_ip_header(packet);
    if (!ip) return frame;
    const auto length = static_cast<uint16_t>(packet.length());
    ip->length = static_cast<uint16_t>(ip->header_length() + length);
    const pseudo_header pseudo{ip->source, ip->dest, ip->protocol, length};
    if (ip->protocol == ip_protocol::icmp && length >= 4) {
      Frame message = buf_to_data(packet);
      message[2] = message[3] = 0;
      const uint16_t sum = compute_internet_checksum(nullptr, buf_from_data(message));
      message[2] = static_cast<uint8_t>(sum >> 8);
      message[3] = static_cast<uint8_t>(sum);
      packet = buf_from_data(message);
    } else if (auto tcp = ip->protocol == ip_protocol::tcp ? decode_tcp_header(packet) : std::nullopt) {
      tcp->ack.value += last_initial_sequence();
      encode_tcp_header(*tcp, packet, &pseudo);
    } else if (auto udp = ip->protocol == ip_protocol::udp ? decode_udp_header(packet) : std::nullopt) {
      udp->length = length;
      buf_discard(packet, udp_header_length);
      encode_udp_header(*udp, packet, pseudo);
    }
    encode_ip_header(*ip, packet);
    Frame whole(frame.begin(), frame.begin() + static_cast<long>(at));
    const Frame datagram = buf_to_data(packet);
    whole.insert(whole.end(), datagram.begin(), datagram.end());
    return whole;
  }

  /// An AX.25 frame with its check sequence, as mirt4's partner sends it.
  static Frame in_axip(Frame frame) {
    const uint16_t fcs = axip_fcs(frame);
    frame.push_back(static_cast<uint8_t>(fcs & 0xFF));
    frame.push_back(static_cast<uint8_t>(fcs >> 8));
    ip_header ip{.ttl = 64, .protocol = ip_protocol::ax25_in_ip, .source = axip_partner, .dest = 0x0A000001};
    Packet packet = buf_from_data(frame);
    ip.length = static_cast<uint16_t>(ip.header_length() + packet.length());
    encode_ip_header(ip, packet);
    return buf_to_data(packet);
  }

  static std::string as_text(const Packet& packet) {
    const Frame bytes = buf_to_data(packet);
    return {bytes.begin(), bytes.end()};
  }

  uint32_t last_initial_sequence() const {
    uint32_t found = 0;
    for (const Frame& bytes : sent_) {
      Packet packet = buf_from_data(bytes);
      const auto ip = decode_ip_header(packet);
      const auto tcp = ip && ip->protocol == ip_protocol::tcp ? decode_tcp_header(packet) : std::nullopt;
      if (tcp && tcp->flags.syn) found = tcp->seq.value;
    }
    return found;
  }

  UdpWire ethernet_wire_{"PC_PACKET_60", "ethernet"};
  UdpWire ip_wire_{"PC_PACKET_61", "slip"};
  UdpWire ax25_wire_{"PC_PACKET_62", "ax25"};
  Pty serial_{"PC_UART_3F8"};
  Pty slip_{"PC_UART_2F8"};
  std::vector<Frame> sent_;
};

}  // namespace

std::unique_ptr<FuzzNode> FuzzNode::make() { return std::make_unique<Frames>(); }

}  // namespace mirt
