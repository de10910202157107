/*
 * Drives the node's TCP through its socket calls while the test itself plays the remote host,
 * segment by segment. Blocking calls run in processes started by spawn, and the test sends frames
 * in between, so both sides share local variables captured by reference. A send hands back the
 * node's answers; what the node sends at other times gathers in sent() and is taken out by
 * exchange. Peer carries the host's sequence numbers; host_takes advances only the receiving side,
 * so a test moves snd_nxt itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "mirt/kernel/core/socket_handle.h"
#include "mirt/kernel/socket/socket.h"
#include "tests/unit/mirt/net/tcp/tcp_fixture.h"

namespace mirt {
namespace {

using enum TcpState;

/// A node's TCP socket against the host of the test fixture, which plays a peer over a link that loses,
/// doubles and reorders frames.
class TcpSocketTest : public TcpTest {
 protected:
  static constexpr int address_length = 16;

  /// A clone listener on the node's port.
  static Socket listening_socket() {
    Socket s = Socket::adopt(sock_create(sock_family::internet, sock_kind::stream));
    const socket_address local{.port = node_port};
    EXPECT_EQ(sock_bind(s, &local, address_length), 0);
    EXPECT_EQ(sock_listen(s, 1), 0);
    return s;
  }

  // Calls such as accept and connect block, so they need a process of their own; settle lets it
  // run before the test goes on. What the body captures by reference must outlive the process.
  static Weak<process_record> spawn(std::function<void()> body) {
    const Weak<process_record> process = proc_create("user", 2048, std::move(body));
    settle();
    return process;
  }

  /// The host's end of one connection.
  struct Peer {
    // The SYN of connect_host uses up number 1000, so the host's data begins at 1001.
    uint32_t snd_nxt = 1001;  ///< the host's next sequence
    uint32_t rcv_nxt = 0;     ///< the next that the host expects of the node
    uint16_t node_window = 0;
    Data received;
    bool fin_received = false;
  };

  /// What a lossy link does to a batch of frames: some go, some twice, in another order.
  std::vector<Segment> spoil(std::vector<Segment> frames) {
    // Of ten rolls one loses the frame, one doubles it and eight pass it on once.
    std::vector<Segment> out;
    for (Segment& frame : frames) {
      const unsigned roll = random_() % 10;
      if (roll == 0) continue;
      if (roll == 1) out.push_back(frame);
      out.push_back(std::move(frame));
    }
    // The size is tested first: for an empty batch out.size() - 1 would wrap around.
    if (out.size() > 1 && random_() % 3 == 0) std::swap(out[0], out[out.size() - 1]);
    return out;
  }

  /// The host takes what the node sent: data in order only, and an ACK for each frame.
  std::vector<Segment> host_takes(Peer& peer, const std::vector<Segment>& frames, bool lossy) {
    std::vector<Segment> answers;
    for (const Segment& frame : lossy ? spoil(frames) : frames) {
      peer.node_window = frame.header.window;
      // Only a frame that starts exactly at rcv_nxt is taken. After a loss the later frames are
      // dropped and answered with the old number, so the node has to send them again.
      if (frame.header.seq.value == peer.rcv_nxt && !peer.fin_received) {
        peer.received.insert(peer.received.end(), frame.data.begin(), frame.data.end());
        peer.rcv_nxt += static_cast<uint32_t>(frame.data.size());
        if (frame.header.flags.fin) {
          peer.fin_received = true;
          // A FIN takes one sequence number, after the data of its frame.
          ++peer.rcv_nxt;
        }
      }
      // A bare ACK gets no answer, or the two ends could go on acknowledging each other.
      if (frame.span() == 0) continue;
      for (Segment& answer : send(header_of(host_port, node_port, "A", peer.snd_nxt, peer.rcv_nxt)))
        answers.push_back(std::move(answer));
    }
    return answers;
  }

  /// Opens the connection from the host; the node's SYN+ACK is answered.
  Peer connect_host() {
    Peer peer;
    auto out = send(header_of(host_port, node_port, "S", 1000));
    EXPECT_EQ(out.size(), 1u);
    // EXPECT_EQ does not stop the test, so this keeps out[0] from being read when the node gave no
    // answer.
    if (out.empty()) return peer;
    peer.rcv_nxt = out[0].header.seq.value + 1;
    peer.node_window = out[0].header.window;
    send(header_of(host_port, node_port, "A", peer.snd_nxt, peer.rcv_nxt));
    return peer;
  }

  // The fixed seed gives each run the same losses, so a failure can be repeated.
  std::minstd_rand random_{16};
};

TEST_F(TcpSocketTest, WithoutAFreeSocketACallIsRefusedAsAClosedPortWouldBe) {
  const Socket s = listening_socket();
  std::vector<Socket> all;
  // Takes up every socket that is left. They are local ones, so the listener stays alone in
  // tcb_list.
  for (int made; (made = sock_create(sock_family::local, sock_kind::stream)) != -1;)
    all.push_back(Socket::adopt(made));
  // The caller's TCP takes only a reset that acknowledges its SYN.
  const auto out = send(header_of(host_port, node_port, "S", 1000));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].header.flags.rst && out[0].header.flags.ack);
  EXPECT_FALSE(out[0].header.flags.syn);
  // The SYN carried no ACK, so the reset has sequence 0 and acknowledges 1000 + 1.
  EXPECT_EQ(out[0].header.seq.value, 0u);
  EXPECT_EQ(out[0].header.ack.value, 1001u);
  ASSERT_NE(tcb_list, nullptr);
  EXPECT_EQ(tcb_list->next, nullptr);
  EXPECT_EQ(tcb_list->state, listen);

  // One socket given back is enough for the clone that the next connection needs.
  all.pop_back();
  connect_host();
  EXPECT_EQ(tcb_list->state, established);
}

TEST_F(TcpSocketTest, AClonedConnectionEchoesAndCloses) {
  // Taken before the listener exists and compared after the inner block has released it, so a leak
  // in the listener, the clone or the echoed buffers would show.
  const int before = heap_in_use();
  {
    Socket server = listening_socket();
    bool ended = false;
    socket_address peer_name;
    int length = address_length;
    std::vector<int> connections;
    // The process waits in accept until connect_host, echoes until a receive returns 0 or less,
    // and then closes, which makes the node send its own FIN.
    spawn([&] {
      const int s = sock_accept(server, &peer_name, &length);
      connections.push_back(s);
      Packet chain;
      while (sock_recv_buffer(s, &chain) > 0) sock_send_buffer(s, std::move(chain));
      sock_close(s);
      ended = true;
    });
    Peer peer = connect_host();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_NE(connections[0], server.number());
    EXPECT_EQ(peer_name.address, host_a);
    EXPECT_EQ(peer_name.port, host_port);
    EXPECT_EQ(length, address_length);
    socket_address local_name;
    int local_length = address_length;
    sock_get_local_name(connections[0], &local_name, &local_length);
    EXPECT_EQ(local_name.address, own_a);
    EXPECT_STREQ(sock_state_text(connections[0]), "Established");

    auto out = send(header_of(host_port, node_port, "AP", peer.snd_nxt, peer.rcv_nxt), counting(100));
    // From 1001 to 1101, the number that the host's FIN then carries.
    peer.snd_nxt += 100;
    host_takes(peer, out, false);
    EXPECT_EQ(peer.received, counting(100));

    out = send(header_of(host_port, node_port, "AF", peer.snd_nxt, peer.rcv_nxt));
    ++peer.snd_nxt;
    settle();
    out.insert(out.end(), segments(std::exchange(sent(), {})).begin(), segments(sent()).end());
    host_takes(peer, out, false);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(peer.fin_received);
    EXPECT_EQ(tcb_list->state, listen);
    EXPECT_EQ(tcb_list->next, nullptr);
    EXPECT_EQ(sock_lookup(connections[0]), nullptr);
  }
  settle();
  EXPECT_EQ(tcb_list, nullptr);
  EXPECT_EQ(heap_in_use(), before);
}

TEST_F(TcpSocketTest, AStreamFromTheNodeArrivesWholeOverALossyLink) {
  tcp_irtt = 500;
  const long before = heap_in_use();
  Socket server = listening_socket();
  const Data stream = counting(200'000);
  bool written = false;
  spawn([&] {
    const int s = sock_accept(server);
    // 200 pieces of 1000 bytes; the minimum matters only for a stream length that 1000 does not
    // divide.
    for (size_t at = 0; at < stream.size(); at += 1000)
      sock_send_buffer(s,
                       buf_from_data(Bytes(stream).subspan(at, std::min<size_t>(1000, stream.size() - at))));
    sock_close(s);
    written = true;
  });
  Peer peer = connect_host();
  settle();
  auto frames = segments(std::exchange(sent(), {}));
  // The answers to one round's ACKs are the next round's frames. The limit on rounds turns a
  // stalled connection into a failure instead of an endless loop.
  for (int round = 0; round < 20'000 && !peer.fin_received; ++round) {
    frames = host_takes(peer, frames, true);
    // With nothing on the way only the node's timers can move things on, so time has to pass.
    if (frames.empty()) frames = wait_ms(200);
  }
  EXPECT_TRUE(written);
  // Shows that the link really lost frames and that the stream did not arrive whole by luck.
  EXPECT_GT(tcp_mib[TcpMib::retrans_segs], 10u);
  ASSERT_TRUE(peer.fin_received);
  EXPECT_EQ(peer.received, stream);

  // The host closes too; after Time wait nothing of the connection is left.
  send(header_of(host_port, node_port, "AF", peer.snd_nxt, peer.rcv_nxt));
  // The node closed first, so it is the node's end that has to sit out Time wait.
  pass_ms(31'000);
  server = Socket();
  settle();
  EXPECT_EQ(tcb_list, nullptr);
  EXPECT_EQ(heap_in_use(), before);
}

TEST_F(TcpSocketTest, AStreamToTheNodeArrivesWholeOverALossyLink) {
  Socket server = listening_socket();
  const Data stream = counting(200'000);
  Data got;
  bool ended = false;
  spawn([&] {
    const int s = sock_accept(server);
    Packet chain;
    while (sock_recv_buffer(s, &chain) > 0) {
      const Data piece = buf_to_data(chain);
      got.insert(got.end(), piece.begin(), piece.end());
      // A slow reader now and then.
      if (got.size() % 7 == 0) proc_sleep_ms(300);
    }
    sock_close(s);
    ended = true;
  });
  Peer peer = connect_host();
  // The sequence number of stream[0]; first + at is the number of stream[at].
  const uint32_t first = peer.snd_nxt;
  uint32_t acked = first;
  // The host sends what the node's window allows, and from the last acknowledgement again when a
  // round brings nothing new.
  for (int round = 0; round < 20'000 && !ended; ++round) {
    const uint32_t offset = peer.snd_nxt - first;
    std::vector<Segment> frames;
    const uint32_t window_end = acked + peer.node_window;
    for (uint32_t at = offset; at < stream.size() && first + at < window_end && frames.size() < 4;
         at += 512) {
      // With nothing acknowledged and a window of 1000, the frames are 512 and 488 bytes long, and
      // the next start, 1024, lies outside the window. A short frame is thus the last of its
      // round.
      const size_t length = std::min<size_t>({512, stream.size() - at, size_t{window_end - first - at}});
      frames.push_back({header_of(host_port, node_port, "A", first + at, peer.rcv_nxt),
                        Data(stream.begin() + at, stream.begin() + static_cast<long>(at + length))});
      peer.snd_nxt = first + at + static_cast<uint32_t>(length);
    }
    // The FIN waits until the whole stream is acknowledged and goes again each round while it is
    // lost. Its own ACK moves acked one further, which ends the repeats.
    if (offset >= stream.size() && acked == first + stream.size()) {
      frames.push_back(
          {header_of(host_port, node_port, "AF", first + static_cast<uint32_t>(stream.size()), peer.rcv_nxt),
           {}});
    }
    bool progress = false;
    for (const Segment& frame : spoil(frames)) {
      for (const Segment& answer : send(frame.header, frame.data)) {
        if (answer.header.flags.fin) peer.rcv_nxt = answer.header.seq.value + 1;
        // A repeated or older ACK is no progress, so it does not hold off the resending below.
        if (Seq{answer.header.ack.value} > Seq{acked}) {
          acked = answer.header.ack.value;
          progress = true;
        }
        peer.node_window = answer.header.window;
      }
    }
    if (!progress) {
      pass_ms(300);
      for (const Segment& late : segments(std::exchange(sent(), {}))) {
        if (Seq{late.header.ack.value} > Seq{acked}) acked = late.header.ack.value;
        peer.node_window = late.header.window;
      }
      // With a window of 0 the loop above would build no frame. One byte is sent as a probe, and
      // its answer brings the present window.
      if (peer.node_window == 0) peer.node_window = 1;
      // Goes back to the first unacknowledged byte; whatever was sent after it is sent again.
      peer.snd_nxt = acked;
    }
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(got, stream);
}

TEST_F(TcpSocketTest, ConnectReceiveShutdownAndTheirErrors) {
  Socket s = Socket::adopt(sock_create(sock_family::internet, sock_kind::stream));
  const socket_address host{.port = host_port, .address = host_a};
  // Neither the 0 of success nor the -1 of failure, so a connect that is still waiting can be told
  // from one that returned.
  int result = 1;
  int error = 0;
  spawn([&] {
    result = sock_connect(s, &host, address_length);
    error = sock_errno;
  });
  auto out = segments(std::exchange(sent(), {}));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].header.flags.syn);
  // The socket was not bound, so the node picks the port: 1024 here and 1025 for the second
  // socket.
  EXPECT_EQ(out[0].header.source, 1024);
  EXPECT_EQ(result, 1);
  // The call is refused: the connect fails.
  send(header_of(host_port, 1024, "RA", 0, out[0].header.seq.value + 1));
  EXPECT_EQ(result, -1);
  EXPECT_EQ(error, sock_error::connect_failed);
  EXPECT_STREQ(sock_close_reason_text(s), "Reset/Refused");

  Socket second = Socket::adopt(sock_create(sock_family::internet, sock_kind::stream));
  spawn([&] { result = sock_connect(second, &host, address_length); });
  out = segments(std::exchange(sent(), {}));
  ASSERT_EQ(out.size(), 1u);
  send(header_of(host_port, 1025, "SA", 5000, out[0].header.seq.value + 1));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(sock_queue_length(second, 0), 0);
  send(header_of(host_port, 1025, "AP", 5001, out[0].header.seq.value + 1), counting(30));
  EXPECT_EQ(sock_queue_length(second, 0), 30);
  EXPECT_EQ(sock_shutdown(second, 0), 0);
  Packet chain;
  // The receive fails although 30 bytes were queued before the shutdown.
  EXPECT_EQ(sock_recv_buffer(second, &chain), -1);
  EXPECT_EQ(sock_errno, sock_error::not_connected);
  EXPECT_EQ(sock_kick(second), 0);
  settle();
  // Drops earlier segments, so that the one counted below comes from the full shutdown.
  sent().clear();
  EXPECT_EQ(sock_shutdown(second, 2), 0);
  settle();
  out = segments(std::exchange(sent(), {}));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].header.flags.rst);
  EXPECT_EQ(tcb_list, nullptr);
}

}  // namespace
}  // namespace mirt
