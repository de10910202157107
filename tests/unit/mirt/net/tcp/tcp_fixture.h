#pragma once

#include <string>
#include <vector>

#include "mirt/kernel/command/command.h"
#include "mirt/kernel/core/heap.h"
#include "mirt/net/tcp/engine.h"
#include "mirt/net/tcp/round_trip.h"
#include "tests/unit/mirt/net/ip/ip_fixture.h"

namespace mirt {

/// A segment as it travels: its header and its data.
struct Segment {
  tcp_header header;
  Data data;

  /// The sequence numbers that it takes.
  uint32_t span() const { return static_cast<uint32_t>(data.size()) + header.flags.syn + header.flags.fin; }
};

/// Makes a header: `flags` is any of "SAFRP" (SYN, ACK, FIN, RST, PSH).
inline tcp_header header_of(uint16_t source, uint16_t dest, const char* flags, uint32_t seq, uint32_t ack = 0,
                            uint16_t wnd = 8192) {
  tcp_header header{.source = source, .dest = dest, .seq = {seq}, .ack = {ack}, .window = wnd};
  for (const char* flag = flags; *flag; ++flag) {
    switch (*flag) {
      case 'S': header.flags.syn = true; break;
      case 'A': header.flags.ack = true; break;
      case 'F': header.flags.fin = true; break;
      case 'R': header.flags.rst = true; break;
      case 'P': header.flags.psh = true; break;
      default: ADD_FAILURE() << "flag " << *flag;
    }
  }
  return header;
}

/// The node on the router's interface "a", and a host there that the test speaks for, segment by
/// segment. The records get upcalls that note what they are told, and free a record that closes, as the
/// socket layer does.
class TcpTest : public RouterTest {
 protected:
  static constexpr uint16_t host_port = 4000;
  static constexpr uint16_t node_port = 23;

  struct Told {
    std::vector<int> received;  ///< the counts of the receive upcalls
    std::vector<std::pair<TcpState, TcpState>> states;
    std::vector<TcpReason> closes;
    int transmits = 0;
  };
  static Told& told() {
    static Told all;
    return all;
  }

  static void note_receive(TCB&, int count) { told().received.push_back(count); }
  static void note_transmit(TCB&, int) { ++told().transmits; }
  static void note_state(TCB& tcb, TcpState old_state, TcpState new_state) {
    told().states.emplace_back(old_state, new_state);
    if (new_state == TcpState::closed) {
      told().closes.push_back(tcb.reason);
      tcp_discard_control_block(tcb);
    }
  }

  TcpTest() {
    told() = {};
    tcp_irtt = 5000;
    tcp_retries = 5;
    tcp_mss = 512;
    tcp_window = 2048;
    tcp_syndata = false;
    for (auto& slot : rtt_cache) slot = {};
    // The first datagram through the router makes what it keeps.
    send(header_of(host_port, 9, "S", 1));
    tcp_mib[TcpMib::in_segs] = tcp_mib[TcpMib::out_rsts] = 0;
    heap_in_use_before_ = heap_in_use();
  }
  ~TcpTest() override {
    while (tcb_list) tcp_discard_control_block(*tcb_list);
  }

  static long heap_in_use() { return long{heap_counters.allocations} - long{heap_counters.frees}; }
  long heap_in_use_before_ = 0;

  TCB* open_listener(uint16_t port = node_port, TcpMode mode = TcpMode::passive, uint16_t window = 0) {
    const internet_socket local{0, port};
    return tcp_open_connection(&local, nullptr, mode, window, note_receive, note_transmit, note_state, 0, 0);
  }

  /// An active open to the host; what went out is in `out`.
  TCB* call(std::vector<Segment>& out, uint16_t window = 0) {
    sent().clear();
    const internet_socket local{own_a, node_port};
    const internet_socket remote{host_a, host_port};
    TCB* tcb = tcp_open_connection(&local, &remote, TcpMode::active, window, note_receive, note_transmit,
                                   note_state, 0, 0);
    settle();
    out = segments(std::exchange(sent(), {}));
    return tcb;
  }

  /// The segment from the host, as a datagram to the node.
  Datagram datagram_of(const tcp_header& header, const Data& data, uint8_t tos = 0) const {
    Packet packet = buf_from_data(data);
    const pseudo_header pseudo{host_a, own_a, ip_protocol::tcp,
                               static_cast<uint16_t>(header.header_length() + data.size())};
    encode_tcp_header(header, packet, &pseudo);
    return {{.tos = tos, .id = 7, .ttl = 64, .protocol = ip_protocol::tcp, .source = host_a, .dest = own_a},
            buf_to_data(packet)};
  }

  /// Sends the segment from the host, and returns what the node sent meanwhile.
  std::vector<Segment> send(const tcp_header& header, const Data& data = {}, uint8_t tos = 0) {
    return segments(receive(a, datagram_of(header, data, tos)));
  }

  /// What the node sent while time passed.
  std::vector<Segment> wait_ms(uint32_t ms) {
    sent().clear();
    pass_ms(ms);
    return segments(std::exchange(sent(), {}));
  }

  /// What was sent, as segments; each must be TCP with a sound checksum, from the node to the host.
  static std::vector<Segment> segments(const std::vector<Sent>& out) {
    std::vector<Segment> all;
    for (const Sent& each : out) {
      const ip_header& ip = each.datagram.ip;
      EXPECT_EQ(ip.protocol, ip_protocol::tcp);
      Packet packet = buf_from_data(each.datagram.data);
      const pseudo_header pseudo{ip.source, ip.dest, ip_protocol::tcp,
                                 static_cast<uint16_t>(packet.length())};
      EXPECT_EQ(compute_internet_checksum(&pseudo, packet), 0);
      const auto header = decode_tcp_header(packet);
      EXPECT_TRUE(header);
      if (header) all.push_back({*header, buf_to_data(packet)});
    }
    return all;
  }

  /// A connection that the host opened to a listener and the node accepted, at sequence 1000 from the
  /// host; its record.
  TCB* accepted(TcpMode mode = TcpMode::passive, uint16_t window = 0, uint16_t host_window = 8192) {
    TCB* listener = open_listener(node_port, mode, window);
    auto out = send(header_of(host_port, node_port, "S", 1000, 0, host_window));
    EXPECT_EQ(out.size(), 1u);
    if (out.empty()) return nullptr;
    EXPECT_TRUE(out[0].header.flags.syn && out[0].header.flags.ack);
    node_iss_ = out[0].header.seq.value;
    TCB* tcb = mode == TcpMode::clone ? tcb_list : listener;
    send(header_of(host_port, node_port, "A", 1001, node_iss_ + 1, host_window));
    EXPECT_EQ(tcb->state, TcpState::established);
    return tcb;
  }
  uint32_t node_iss_ = 0;

  /// Data queued on a record and taken off it again.
  static void queue(TCB* tcb, const Data& data) { tcp_queue_data(tcb, buf_from_data(data)); }
  static Data take(TCB* tcb, uint32_t count = 0) {
    Packet packet;
    if (tcp_take_received(tcb, &packet, count) <= 0) return {};
    return buf_to_data(packet);
  }
};

}  // namespace mirt
