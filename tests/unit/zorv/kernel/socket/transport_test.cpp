/*
 * Exercises the socket calls over TCP, UDP, raw IP and AX.25, with both ends of each connection
 * inside one node. Fixtures set up listeners and callers, and the tests then send, receive and
 * close at one end and look at the other. Calls that wait run in processes of their own or under
 * an alarm, so that the test itself can go on and let the other end work. A Socket handle closes
 * its connection when the last one goes, so the scope of a handle is often part of what is tested.
 */
#include "tests/unit/zorv/kernel/socket/socket_test.h"
#include "zorv/kernel/iface/dispatch.h"
#include "zorv/kernel/socket/ax25_socket.h"
#include "zorv/kernel/socket/lzw.h"
#include "zorv/kernel/socket/tcp_server.h"
#include "zorv/kernel/socket/transfer.h"
#include "zorv/kernel/trace/trace.h"
#include "zorv/net/ax25/ax25.h"

namespace zorv {
namespace {

using testing::ContainsRegex;
using testing::HasSubstr;

constexpr uint32_t localhost = 0x7f000001;

// Both ends are sockets of the same node, joined through the loopback address.
class TcpSocket : public SocketTest {
 protected:
  static Socket tcp() { return sock_create(Family::internet, SocketKind::stream); }

  // With clone set the listener stays and each caller gets a new socket; without it the listening
  // socket itself becomes the connection.
  static Socket listen_on(uint16_t port, bool clone) {
    Socket s = tcp();
    sock_bind(s, internet_address(0, port));
    EXPECT_EQ(sock_listen(s, clone), 0);
    return s;
  }

  static Socket connect_to(uint16_t port) {
    Socket s = tcp();
    EXPECT_SOCK_ERROR(sock_connect(s, internet_address(localhost, port)), 0);
    return s;
  }

  // The accepted socket has the listener's number, as the listener does not clone. The listener
  // handle ends with this method, while the returned handle keeps the socket open.
  static std::pair<Socket, Socket> connected_pair() {
    const Socket listener = listen_on(7, false);
    Socket client = connect_to(7);
    Socket server = sock_accept(listener);
    EXPECT_EQ(server.number(), listener.number());
    settle();
    return {std::move(client), std::move(server)};
  }
};

// The backlog is served in the order of the calls, and the ascii mode set on the listener shows in
// the accepted sockets, where a newline goes out as CR LF.
TEST_F(TcpSocket, AListenerQueuesItsCallersAndHandsOnItsSettings) {
  Socket listener = listen_on(7, true);
  sock_set_mode(listener, SocketMode::ascii);
  const Socket callers[] = {connect_to(7), connect_to(7), connect_to(7)};
  for (int i = 0; i < 2; ++i) {
    const Socket served = sock_accept(listener);
    EXPECT_EQ(sock_get_peer_name(served)->port, sock_get_local_name(callers[i])->port);
    sock_put_string(served, "hello\n");
    EXPECT_EQ(receive(callers[i]), "hello\r\n");
  }
  // The handle named served ended with its round of the loop, which closed the connection in an
  // orderly way, so the caller reads an empty end of data and not an error.
  EXPECT_EQ(receive(callers[0]), "");
  sock_close(listener);
  // The third caller was never accepted; closing the listener ends its connection too.
  EXPECT_EQ(receive(callers[2]), "");
}

TEST_F(TcpSocket, FailuresHaveTheirNumbers) {
  const Socket s = tcp();
  EXPECT_SOCK_ERROR(send(s, "x"), 208);
  EXPECT_SOCK_ERROR(sock_accept(s), 206);
  EXPECT_SOCK_ERROR(sock_connect(s, {.family = Family::ax25}), 205);
  EXPECT_SOCK_ERROR(sock_connect(s, internet_address(localhost, 9)), 209);
  EXPECT_STREQ(sock_close_reason_text(s), "Reset/Refused");
  // The refused connect leaves no peer behind, which is also why there is nothing to kick.
  EXPECT_FALSE(sock_get_peer_name(s));
  EXPECT_EQ(run("skick " + std::to_string(s)), "Kick not successfull\n");
  EXPECT_SOCK_ERROR(sock_connect(tcp(), internet_address(0x2c000001, 9)), 219);

  const Socket listener = listen_on(7, true);
  const Socket rival = tcp();
  sock_bind(rival, internet_address(0, 7));
  // The result of the bind is not looked at, since the clash over port 7 has to show here at the
  // latest.
  EXPECT_SOCK_ERROR(sock_listen(rival, true), 211);
  {
    // The alarm breaks off an accept for which no caller comes. Its block ends it before the next
    // calls.
    const Alarm limit(1000);
    EXPECT_SOCK_ERROR(sock_accept(listener), 217);
  }
  // The listener on port 7 would take this call, so the failure comes from the threshold alone.
  heap_settings.threshold = INT32_MAX;
  EXPECT_SOCK_ERROR(sock_connect(tcp(), internet_address(localhost, 7)), 215);
}

// One process reads from the client while another writes to it, so neither may block the other.
TEST_F(TcpSocket, AReaderAndAWriterShareASocketUnderFlowControl) {
  const auto pair = connected_pair();
  const Socket &client = pair.first, &server = pair.second;
  const std::string text(100'000, 'x');
  std::string echoed;
  spawn([&] {
    while (echoed.size() < text.size()) echoed += receive(client);
  });
  const auto writer = spawn([&] { sock_put_string(client, text + "\n"); });
  pass_ms(1000);
  // Nobody reads at the server yet, so the writer must still be waiting, with less than half of
  // its text in the output queue.
  ASSERT_TRUE(writer);
  EXPECT_LT(sock_queue_length(client, Queue::output), 50'000);
  const auto echo = spawn([&] {
    for (Packet packet; sock_recv_buffer(server, packet) > 0;) sock_send_buffer(server, std::move(packet));
  });
  EXPECT_TRUE(pass_until([&] { return echoed.size() >= text.size(); }));
  // The echo process refers to the local sockets and would wait for more input, so it is ended
  // here. From now on the server again leaves its input unread.
  proc_kill(echo);

  sock_set_noblock(client, true);
  // Without blocking, the call reports 212 although the whole text has been queued. A caller that
  // repeated it would send the text twice.
  EXPECT_SOCK_ERROR(send(client, text), 212);
  EXPECT_GE(sock_queue_length(client, Queue::output), 100'000);
}

// Both directions are closed before the first read. The text must still be there, and only the
// read after it fails.
TEST_F(TcpSocket, UnreadTextOutlivesAnOrderlyClose) {
  auto [client, server] = connected_pair();
  sock_put_string(client, "bye");
  sock_close(client);
  settle();
  sock_shutdown(server, Shutdown::sending);
  settle();
  EXPECT_STREQ(sock_close_reason_text(server), "Normal");
  EXPECT_EQ(receive(server), "bye");
  EXPECT_EQ(receive(server), "<208>");
}

TEST_F(TcpSocket, ASocketThatStopsReceivingDoesNotHoldUpItsPeer) {
  const auto [client, server] = connected_pair();
  sock_shutdown(server, Shutdown::receiving);
  // The client's send may block, so it would wait here if unread bytes at the server still closed
  // the window.
  EXPECT_EQ(send(client, std::string(100'000, 'x')), 100'000);
  EXPECT_EQ(receive(server), "<208>");
  EXPECT_STREQ(sock_state_text(server), "Established");
}

TEST_F(TcpSocket, AServerGetsAProcessForEachCallerAndKillingItResets) {
  // Being static, the list can be used by the lambda without a capture. Its weak references do not
  // keep an ended process alive.
  static std::vector<Weak<process_record>> servers;
  const TcpServerBody greet = [](Socket connection) {
    servers.emplace_back(current_process);
    // Ownership ties the connection to this process, so that killing the process resets it.
    sock_set_owner(connection, current_process);
    sock_printf(connection, "%d\n", sock_get_peer_name(connection)->port);
    // Keeps the process, and with it the connection, until the caller sends a byte or goes away.
    sock_get_char(connection);
  };
  ASSERT_EQ(tcp_server_start(79, "FINGER Server", greet, 1024), 0);
  EXPECT_EQ(tcp_server_start(79, "FINGER Server", greet, 1024), -1);
  const Socket first = connect_to(79);
  const Socket second = connect_to(79);
  EXPECT_EQ(receive(first), "1024\n");
  EXPECT_EQ(receive(second), "1025\n");
  EXPECT_THAT(run("socket"), ContainsRegex("TCP     .... 127.0.0.1:1025        .... FINGER Server\n"));

  EXPECT_EQ(tcp_server_stop(79), 0);
  EXPECT_EQ(tcp_server_stop(79), -1);
  // Stopping the server only turns away new callers; the two connections already served go on
  // below.
  EXPECT_SOCK_ERROR(sock_connect(tcp(), internet_address(localhost, 79)), 209);
  proc_kill(servers.at(0));
  // A killed server gives its caller an error, while the one that returns after reading q gives an
  // ordinary end of data.
  EXPECT_EQ(receive(first), "<208>");
  send(second, "q");
  EXPECT_EQ(receive(second), "");
}

TEST_F(TcpSocket, AConnectionThatNoProcessCouldServeTakesItsSocketWithItWhenItEnds) {
  // 16'777'216 as the size for each serving process, so none can be created. The connect still
  // succeeds, and the connection stays with the network process.
  constexpr int more_than_there_is = 1 << 24;
  ASSERT_EQ(tcp_server_start(
                79, "FINGER Server", [](Socket) {}, more_than_there_is),
            0);
  const std::string unserved = "TCP     .... 127.0.0.1:1024        .... network";
  const Socket caller = connect_to(79);
  EXPECT_THAT(run("socket"), ContainsRegex(unserved));
  // No server process exists to close the other end, so the socket has to vanish from the list by
  // itself once the caller aborts.
  sock_shutdown(caller, Shutdown::abort);
  pass_ms(1000);
  EXPECT_THAT(run("socket"), Not(ContainsRegex(unserved)));
}

TEST_F(TcpSocket, FilesArriveWhole) {
  std::string content;
  // The largest square, 19'999 * 19'999 = 399'960'001, fits an unsigned int, so no line wraps
  // around.
  for (unsigned i = 0; i < 20'000; ++i) content += std::to_string(i * i) + "\r\n";
  write_file("/from", content);
  struct Case {
    bool binary;
    int lzw_bits;
  };
  for (const Case& with : {Case{true, 0}, Case{false, 0}, Case{false, 14}}) {
    auto pair = connected_pair();
    if (with.lzw_bits) {
      lzw_init(pair.first, with.lzw_bits, LzwMode::compact);
      // The two ends ask for different widths and modes, so the sender has to come down from 14
      // bits to what the receiver takes.
      lzw_init(pair.second, 9, LzwMode::fast);
    }
    // The file is far larger than what a waiting sender may queue, so sending and receiving need
    // separate processes. The close marks the end of the file for the receiver, which returns only
    // then; until that point the pair must exist.
    spawn([&] {
      pc::File from = pc::open("/from", with.binary ? "rb" : "r");
      EXPECT_GT(send_file_over_socket(from, pair.first, with.binary), 0);
      sock_close(pair.first);
    });
    pc::File to = pc::open("/to", with.binary ? "wb" : "w");
    const int64_t length = receive_file_from_socket(&to, pair.second, with.binary, Progress::hashes);
    // In text mode each of the 20'000 line ends counts as one character instead of two, yet the
    // file gets both back.
    EXPECT_EQ(length, std::ssize(content) - (with.binary ? 0 : 20'000));
    EXPECT_TRUE(read_file("/to") == content);
    EXPECT_EQ(take_output(), std::string(length / 1000, '#') + "\n");
  }
}

TEST_F(TcpSocket, AReceiveThatIsCutShortFails) {
  for (const bool binary : {false, true}) {
    auto [client, server] = connected_pair();
    pc::File to = pc::open("/to", "w");
    // The CR may be the first half of a line end, so in text mode the receiver is stopped while it
    // waits for what follows.
    send(client, "some\r");
    {
      const Alarm limit(1000);
      EXPECT_EQ(receive_file_from_socket(&to, server, binary), -1);
    }
    send(client, "more");
    sock_close(client);
    // An orderly close alone would let the receive succeed, so the -1 below comes from the failing
    // write.
    pc::fail_writes_after(2);
    EXPECT_EQ(receive_file_from_socket(&to, server, binary), -1);
    // The limit on writes is not tied to this connection, so it is lifted before the next round.
    pc::fail_writes_after(std::nullopt);
  }
}

TEST_F(TcpSocket, CompressionRatiosAreShownAtTheClose) {
  auto [client, server] = connected_pair();
  lzw_init(client, 9, LzwMode::compact);
  run("lzw trace on");
  sock_put_string(client, std::string(54, 'a') + "\n");
  pass_ms(1000);
  // Only the client has LZW set up, so the server reads the compressed bytes just as they travel.
  const size_t compressed = receive(server).size();
  sock_close(client);
  // The percentage is what was saved, rounded down: 15 bytes for 55 would give 40 * 100 / 55 =
  // 72%.
  EXPECT_EQ(take_output(),
            "Compression ratios: compressed/uncompressed:\nOutput: " + std::to_string(compressed) +
                "/55 = " + std::to_string((55 - compressed) * 100 / 55) + "%\n");
}

using DatagramSocket = SocketTest;

TEST_F(DatagramSocket, UdpKeepsDatagramsApartAndNamesTheirSenders) {
  const Socket server = sock_create(Family::internet, SocketKind::datagram);
  const Socket client = sock_create(Family::internet, SocketKind::datagram);
  const Socket rival = sock_create(Family::internet, SocketKind::datagram);
  ASSERT_EQ(sock_bind(server, internet_address(0, 53)), 0);
  EXPECT_SOCK_ERROR(sock_bind(server, internet_address(0, 54)), 203);
  EXPECT_SOCK_ERROR(sock_bind(rival, internet_address(0, 53)), 211);
  EXPECT_SOCK_ERROR(send(server, "to whom?"), 208);

  sock_connect(client, internet_address(localhost, 53));
  // The client was never bound, but connecting and sending give it an address that the server can
  // answer.
  send(client, "too long");
  send(client, "next");
  std::array<uint8_t, 3> start;
  socket_address from;
  // The buffer takes 3 bytes and the rest of that datagram is dropped, so the next receive starts
  // with the next datagram.
  EXPECT_EQ(sock_recvfrom(server, start, from), 3);
  EXPECT_EQ(receive(server), "next");
  sock_write_to(server, start, from);
  EXPECT_EQ(receive(client), "too");

  std::string seen;
  spawn([&] { seen = receive(server); });
  // A datagram socket has no half-closed state: this wakes the waiting reader with an error and
  // frees port 53 for another socket.
  sock_shutdown(server, Shutdown::sending);
  settle();
  EXPECT_EQ(seen, "<208>");
  EXPECT_EQ(sock_bind(sock_create(Family::internet, SocketKind::datagram), internet_address(0, 53)), 0);
}

TEST_F(DatagramSocket, RawIpDeliversThePayloadOfItsProtocolOnly) {
  const Socket s = sock_create(Family::internet, SocketKind::raw, 99);
  const Socket other = sock_create(Family::internet, SocketKind::raw, 98);
  sock_connect(s, internet_address(localhost, 0));
  send(s, "payload");
  Packet packet;
  socket_address from;
  // Only the 7 bytes of payload arrive, without the IP header; the sender is told through the
  // address.
  EXPECT_EQ(sock_recv_buffer(s, packet, &from), 7);
  EXPECT_EQ(buf_to_text(packet), "payload");
  EXPECT_EQ(from.address, localhost);
  EXPECT_THAT(run("socket " + std::to_string(other)), HasSubstr("Inqlen: 0 packets\nOutqlen: 0 packets\n"));
}

/// The node calls its own mailbox, on a port that hears all that it sends.
class Ax25Socket : public SocketTest {
 protected:
  static constexpr Callsign mailbox = make_callsign("BBS");

  Ax25Socket() {
    iface& port = attach_test_iface("twometres", "AX25", 0);
    const Callsign own = make_callsign("NODE");
    port.hwaddr.assign(own.begin(), own.end());
    port.ax25_params->bbscall = mailbox;
    spawn([&port] {
      while (proc_sleep_ms(50) == 0) {
        // Taking the whole list at once leaves an empty one for frames that are sent while these
        // are handed in.
        for (const SentFrame& frame : std::exchange(sent, {})) {
          enqueue_received(&port, LinkClass::ax25, buf_from_data(frame.bytes));
        }
      }
    });
    listener = sock_create(Family::ax25, SocketKind::stream);
    // Makes this socket the one that incoming calls to the mailbox are queued on.
    ax25_listener_socket = listener;
    EXPECT_EQ(sock_listen(listener, true), 0);
  }

  static socket_address on_port(Callsign call, const char* port = "twometres") {
    return {.family = Family::ax25, .callsign = call, .name = port};
  }

  // The bind sets the callsign that the call comes from. The connect waits for the process that
  // feeds frames back, so it takes some of its 50 ms rounds.
  static Socket call_from(const char* user) {
    Socket s = sock_create(Family::ax25, SocketKind::stream);
    sock_bind(s, on_port(make_callsign(user)));
    EXPECT_SOCK_ERROR(sock_connect(s, on_port(mailbox)), 0);
    return s;
  }

  // Belongs to the fixture so that it stays open for as long as a test places calls.
  Socket listener;
};

TEST_F(Ax25Socket, CallersAreQueuedAndTheirLastLineOutlivesTheLink) {
  Socket first = call_from("ONE");
  const Socket second = call_from("TWO");
  const Socket served = sock_accept(listener);
  EXPECT_EQ(sock_address_text(*sock_get_peer_name(served)), "ONE on port twometres");
  // The accepted handle is a temporary and ends with this statement, which closes the link. Here
  // the caller reads an error, where TCP gave an empty end of data.
  EXPECT_EQ(sock_address_text(*sock_get_peer_name(sock_accept(listener))), "TWO on port twometres");
  EXPECT_EQ(receive(second), "<208>");

  sock_set_mode(first, SocketMode::ascii);
  sock_put_string(first, "bye\n");
  // Waits for the line to leave the output queue before the close, and then for the close to reach
  // the other end. In ascii mode a newline travels as a bare CR on AX.25.
  ASSERT_TRUE(pass_until([&] { return sock_queue_length(first, Queue::output) == 0; }));
  sock_close(first);
  ASSERT_TRUE(pass_until([&] { return sock_close_reason(served) == SocketEnd::normal; }));
  EXPECT_EQ(receive(served), "bye\r");
  EXPECT_EQ(receive(served), "<208>");
}

TEST_F(Ax25Socket, ASenderWaitsForTheWindowAndLearnsOfALostLink) {
  const Socket caller = call_from("ONE");
  const Socket served = sock_accept(listener);
  int error = 0;
  const auto sender = spawn([&] { error = error_of(send(caller, std::string(20'000, 'x'))); });
  pass_ms(10'000);
  // The text is larger than the link takes without a reader, so the sender must still be waiting
  // after ten seconds when the abort wakes it.
  ASSERT_TRUE(sender);
  sock_shutdown(caller, Shutdown::abort);
  settle();
  EXPECT_EQ(error, 202);
}

TEST_F(Ax25Socket, ALinkCanCarryTheTraceOfItsOwnFrames) {
  const Socket sysop = call_from("ONE");
  const Socket served = sock_accept(listener);
  AXCB& link = *sock_ax25_link(served);
  link.t2.duration = 0;
  link.maxframe = 7;
  // Dumping a frame writes text to the very link that is sending it, and that text leaves in
  // further frames. The dump comes before the frame is recorded, so a nested send would show up as
  // frames out of order.
  link.iface->raw_output = [](iface& via, Packet frame) {
    trace_dump_packet(&via, TraceDirection::sent, LinkClass::ax25, frame);
    sent.push_back({via.name, buf_to_data(frame)});
    return 0;
  };
  link.iface->trace = trace_flag::output;
  link.iface->trace_socket = served;

  sent.clear();
  send(served, "first");
  // Each frame is sent once and is still unacknowledged, and the sequence numbers must run 0, 1, 2
  // and so on in the order of sending.
  ASSERT_EQ(sent.size(), link.unack);
  // The control byte follows the two addresses, as there are no digipeaters.
  constexpr size_t control_field = 2 * callsign_length;
  for (int i = 0; i < link.unack; ++i) EXPECT_EQ(control_ns(sent[i].bytes[control_field]), i);
}

TEST_F(Ax25Socket, FailuresHaveTheirNumbers) {
  const Socket s = sock_create(Family::ax25, SocketKind::stream);
  EXPECT_SOCK_ERROR(sock_listen(s, true), 206);
  EXPECT_SOCK_ERROR(sock_connect(s, on_port(mailbox, "none")), 203);
  // The frames do come back to the node, but no station answers to this call. The number is the
  // one TCP gives for a refusal; the reason text tells them apart.
  EXPECT_SOCK_ERROR(sock_connect(s, on_port(make_callsign("NOBODY"))), 209);
  EXPECT_STREQ(sock_close_reason_text(s), "Timeout");

  int error = 0;
  spawn([&] { error = error_of(sock_accept(listener)); });
  // An abort of the listener must wake the process that waits in accept.
  sock_shutdown(listener, Shutdown::abort);
  settle();
  EXPECT_EQ(error, 202);
}

TEST_F(Ax25Socket, ADatagramIsOneUiFrame) {
  const Socket s = sock_create(Family::ax25, SocketKind::datagram);
  EXPECT_SOCK_ERROR(sock_write_to(s, bytes_of("cq"), on_port(id_call, "none")), 203);
  EXPECT_EQ(sock_write_to(s, bytes_of("cq"), on_port(id_call)), 2);
  ASSERT_EQ(sent.size(), 1u);
  // The two addresses take 7 bytes each, so the control byte is at 14. The literal is split
  // because a hex escape would otherwise take in the c of cq as another digit.
  EXPECT_EQ(text_of(sent[0].bytes).substr(14),
            "\x03\xf0"
            "cq");
  // The source address is the second one. An unbound socket sends under the port's own callsign.
  EXPECT_EQ(ax25_addr_to_text(callsign_of(Bytes(sent[0].bytes).subspan(7, 7))), "NODE");
}

}  // namespace
}  // namespace zorv
