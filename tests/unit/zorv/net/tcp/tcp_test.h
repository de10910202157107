#pragma once

#include <cstdio>

#include "tests/unit/zorv/node_test.h"
#include "zorv/kernel/core/clock.h"
#include "zorv/kernel/iface/dispatch.h"
#include "zorv/kernel/text/text.h"
#include "zorv/net/ip/route.h"
#include "zorv/net/tcp/engine.h"

namespace zorv {

/// The test plays the peer of a node that has one interface, "lan".
///
/// A segment is written "FLAGS seq[+length] ack", as in "PA 1+5 1", with both numbers counted from the SYN
/// of their direction. The peer's numbers wrap around after a few bytes.
class TcpTest : public NodeTest {
 protected:
  static constexpr uint32_t node_address = 0x2c000001;
  static constexpr uint32_t peer_address = 0x2c000002;
  static constexpr Seq peer_iss{0xffffff80};

  TcpTest() : lan(&attach_test_iface("lan", "None", node_address)) {
    insert_route(0, 0, 0, lan, 1, 0, false);
    pass_ms(100);
  }

  /// Like the socket layer: it yields, and frees a block that has closed.
  static void on_state(TCB& block, TcpState, TcpState state) {
    if (state == TcpState::syn_received) tcb = &block;
    if (state != TcpState::closed) return proc_yield();
    ending = tcp_close_reason_name(block.reason);
    tcp_discard_control_block(block);
  }
  static void on_progress(TCB&, int) { proc_yield(); }
  static constexpr TcpUpcalls user{on_progress, on_progress, on_state};

  TCB* listen(TcpOpenMode mode = TcpOpenMode::clone, TcpUpcalls upcalls = user) const {
    return tcp_open_connection({.local = {.port = conn.local.port}}, mode, upcalls, -1);
  }

  std::string call() {
    tcb = tcp_open_connection(conn, TcpOpenMode::active, user, -1);
    return answer();
  }

  /// Calls the peer, which answers at once.
  void establish() {
    ASSERT_EQ(call(), "S 0 -");
    ASSERT_EQ(receive("SA 0 1"), "A 1 1");
  }

  std::string write(size_t length) {
    tcp_queue_data(*tcb, buf_from_data(bytes_of(std::string(length, 'x'))));
    return answer();
  }

  static std::string read(size_t count = 0) {
    Packet data;
    tcp_take_received(*tcb, data, count);
    return buf_to_text(data);
  }

  std::string close() {
    tcp_close_connection(*tcb);
    return answer();
  }

  /// The byte that the peer sends at a sequence number, and a run of them.
  static std::string peer_bytes(int from, int length) {
    std::string text;
    for (int at = from; at < from + length; ++at) text += static_cast<char>('a' + at % 26);
    return text;
  }

  Packet segment(const std::string& notation) const {
    const auto words = split_words(notation);
    const auto has = [&](char flag) { return words[0].find(flag) != std::string::npos; };
    int seq = 0, length = 0;
    std::sscanf(words[1].c_str(), "%d+%d", &seq, &length);
    const tcp_header header{.source_port = conn.remote.port,
                            .dest_port = conn.local.port,
                            .seq = peer_iss + static_cast<uint32_t>(seq),
                            .ack = node_iss + static_cast<uint32_t>(parse_decimal(words[2])),
                            .wnd = peer_window,
                            .mss = has('S') ? peer_mss : uint16_t{0},
                            .flags = {.ack = has('A'), .rst = has('R'), .syn = has('S'), .fin = has('F')}};
    Packet packet = buf_from_data(bytes_of(peer_bytes(seq, length)));
    const pseudo_header pseudo{conn.remote.address, node_address, ip_protocol::tcp,
                               static_cast<uint16_t>(header.header_length() + packet.length())};
    encode_tcp_header(header, packet, &pseudo);
    return packet;
  }

  /// The peer sends that; returns what the node sends then.
  std::string receive(const std::string& notation) { return receive(segment(notation)); }
  std::string receive(Packet packet, uint8_t protocol = ip_protocol::tcp) {
    encode_ip_header({.source = conn.remote.address,
                      .dest = node_address,
                      .length = static_cast<uint16_t>(ip_header_length + packet.length()),
                      .ttl = 64,
                      .protocol = protocol},
                     packet);
    enqueue_received(lan, LinkClass::none, std::move(packet));
    return answer();
  }

  /// What the node has sent since the last call. The last header is left in `last`.
  std::string answer() {
    settle();
    std::string text;
    for (const SentFrame& frame : std::exchange(sent, {})) {
      text += (text.empty() ? "" : ", ") + describe(buf_from_data(frame.bytes));
    }
    return text;
  }

  /// Waits for the node to send something unasked, and returns how many seconds that took, rounded.
  static int seconds_of_silence() {
    const uint32_t start = msclock();
    pass_until([] { return !sent.empty(); }, 200'000);
    return static_cast<int>((msclock() - start + 500) / 1000);
  }

  static std::string state() { return tcb ? tcp_state_name(tcb->state) : "gone: " + ending; }
  static size_t block_count() { return tcp_blocks().snapshot().size(); }

  struct Step {
    const char* from_peer;
    const char* answer;
    const char* state;
  };
  void play(std::initializer_list<Step> steps) {
    for (const Step& step : steps) {
      EXPECT_EQ(receive(step.from_peer), step.answer) << "after " << step.from_peer;
      EXPECT_EQ(state(), step.state) << "after " << step.from_peer;
    }
  }

  iface* lan;
  tcp_connection conn{.local = {node_address, 4000}, .remote = {peer_address, 5000}};
  uint16_t peer_window = 8000;
  uint16_t peer_mss = 100;
  Seq node_iss;
  tcp_header last;
  static inline Weak<TCB> tcb;
  static inline std::string ending;

 private:
  std::string describe(Packet packet) {
    const ip_header ip = decode_ip_header(packet).value();
    const pseudo_header pseudo{ip.source, ip.dest, ip.protocol, static_cast<uint16_t>(packet.length())};
    if (ip.protocol != ip_protocol::tcp) return "not TCP";
    if (compute_internet_checksum(&pseudo, packet) != 0) return "bad checksum";
    last = decode_tcp_header(packet).value();
    const TcpFlags& flags = last.flags;
    if (flags.syn) node_iss = last.seq;

    std::string text = std::string(flags.syn, 'S') + std::string(flags.fin, 'F') +
                       std::string(flags.rst, 'R') + std::string(flags.psh, 'P') +
                       std::string(flags.ack, 'A');
    text +=
        flags.rst && flags.ack ? strprintf(" =%u", last.seq.value) : strprintf(" %u", last.seq - node_iss);
    if (!packet.empty()) text += strprintf("+%zu", packet.length());
    return text + (flags.ack ? strprintf(" %u", last.ack - peer_iss) : " -");
  }
};

}  // namespace zorv
