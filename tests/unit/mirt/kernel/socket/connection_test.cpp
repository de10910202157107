/*
 * Tests the socket layer's side of a connection: arriving, waiting for accept, closing, naming and
 * port choice. No real TCP traffic is needed, because the fixture plays the transport and puts an
 * idle control block into the records. An arrival passes through sock_accept_connection and
 * sock_announce_connection, after which sock_accept hands out its number. Failed calls are told
 * apart by sock_errno.
 */
#include "mirt/kernel/socket/record.h"
#include "mirt/net/ax25/address.h"
#include "mirt/net/tcp/tcp.h"
#include "tests/unit/mirt/kernel/socket/socket_test.h"

namespace mirt {
namespace {

/// A record that no connection uses, and that TCP leaves alone: it is in Closed, and not on the list.
TCB made_up_block;
TCB* const fake_tcb = &made_up_block;

class Connection : public SocketTest {
 protected:
  // The block is set directly and sock_listen is not called, so TCP never learns of this listener.
  static Socket listener() {
    const Socket s = Socket::adopt(sock_create(sock_family::internet, sock_kind::stream));
    sock_lookup(s)->block = fake_tcb;
    return s;
  }

  /// What a transport does for an incoming connection; -1 when it must turn the caller away.
  static int arrive(int s, bool clone, uint16_t port) {
    // With clone set the connection gets a socket of its own; otherwise the listener itself is
    // used. The announcement comes last, so that whoever accepts finds the block and the peer's
    // name filled in.
    sock_record* connection = sock_accept_connection(*sock_lookup(s), clone);
    if (!connection) return -1;
    connection->block = fake_tcb;
    sock_set_name(connection->peer_name, connection->peer_length, {.port = port, .address = 0x2c000001}, 16);
    sock_announce_connection(s);
    return sock_number(*connection);
  }
};

TEST_F(Connection, ACloningListenerQueuesEveryConnectionThatArrivesBeforeTheAccept) {
  const Socket s = listener();
  sock_set_eol(s, "\r");
  sock_set_mode(s, sock_mode::ascii);
  std::vector<int> accepted;
  // The process loops until accept fails. Both connections arrive before settle() lets it run, so
  // a listener that remembered just the latest arrival would lose the first.
  const auto owner = spawn([&] {
    for (int connection; (connection = sock_accept(s)) != -1;) accepted.push_back(connection);
  });
  sock_set_owner(s, owner);
  const int first = arrive(s, true, 1000);
  const int second = arrive(s, true, 1001);
  settle();
  ASSERT_EQ(accepted.size(), 2u);
  EXPECT_EQ(accepted[0], first);
  EXPECT_EQ(accepted[1], second);
  for (const int connection : accepted) {
    // The setters return the previous value and so serve as readers here: the new socket has taken
    // over the listener's owner and mode, and below, its end-of-line sequence.
    EXPECT_EQ(sock_set_owner(connection, nullptr), owner.get());
    EXPECT_EQ(sock_set_mode(connection, sock_mode::ascii), sock_mode::ascii);
    EXPECT_EQ(sock_lookup(connection)->references, 1);
  }
  EXPECT_EQ(sock_lookup(first)->eol[0], '\r');

  socket_address peer;
  // Goes in as the room in peer and comes back as the length of the name, 16.
  int length = sizeof peer;
  // The listener changes hands before its owner is killed, so that it does not go down with that
  // process.
  sock_set_owner(s, current_process);
  proc_kill(owner);
  // Without this the last accept, which finds the queue empty, would wait instead of failing with
  // would_block.
  sock_set_noblock(s, true);
  const int third = arrive(s, true, 1002);
  EXPECT_EQ(sock_accept(s, &peer, &length), third);
  EXPECT_EQ(peer.port, 1002);
  EXPECT_EQ(length, 16);
  EXPECT_EQ(error_of(sock_accept(s)), sock_error::would_block);
}

TEST_F(Connection, ClosingTheListenerClosesWhatWasNotAccepted) {
  Socket s = Socket::adopt(sock_create(sock_family::ax25, sock_kind::stream));
  sock_lookup(s)->block = fake_tcb;
  ax25_listener_socket = s;
  const int pending = arrive(s, true, 1000);
  // Assigning an empty Socket drops the one held, which closes the listener with its connection
  // still waiting.
  s = Socket();
  EXPECT_EQ(sock_lookup(pending), nullptr);
  // The number may soon be another socket's, which must not be taken for the listener.
  EXPECT_EQ(ax25_listener_socket, -1);
}

TEST_F(Connection, WithoutAFreeSlotTheConnectionIsTurnedAwayAndTheListenerLeftAlone) {
  const Socket s = listener();
  // Holding every socket that can be made keeps the slots taken. Giving back a single one is
  // enough for the next arrival to succeed.
  std::vector<Socket> all;
  for (int made; (made = sock_create(sock_family::local, sock_kind::stream)) != -1;)
    all.push_back(Socket::adopt(made));
  EXPECT_EQ(arrive(s, true, 1000), -1);
  EXPECT_TRUE(sock_lookup(s)->ready.empty());
  all.pop_back();
  EXPECT_NE(arrive(s, true, 1000), -1);
}

TEST_F(Connection, APlainListenerBecomesTheConnection) {
  const Socket s = listener();
  EXPECT_EQ(arrive(s, false, 1000), s.number());
  // Nothing was cloned, so accept returns the listener's own number and the socket stops being a
  // listener.
  EXPECT_EQ(sock_accept(s), s.number());
}

TEST_F(Connection, WhatCameBeforeANormalCloseCanStillBeRead) {
  struct Case {
    uint8_t reason;
    std::string read;
  };
  // Reason 0 is a normal close, and the data that came with it is read before the error text
  // "<8>". Reason 1 is a reset: the same data is dropped and the first read already fails.
  for (const Case& c : {Case{0, "last words"}, Case{1, "<8>"}}) {
    const Socket s = listener();
    sock_connection_gone(*sock_lookup(s), {c.reason}, buf_from_data(bytes_of("last words")));
    EXPECT_EQ(receive(s), c.read);
    EXPECT_EQ(receive(s), "<8>");
    EXPECT_STREQ(sock_close_reason_text(s), c.reason == 0 ? "Normal" : "Reset/Refused");
  }
}

TEST_F(Connection, TextsOfReasonsAndStatesAreForConnectionsOnly) {
  const Socket tcp = listener();
  EXPECT_EQ(sock_close_reason_text(tcp), nullptr);
  const Socket ax25 = Socket::adopt(sock_create(sock_family::ax25, sock_kind::stream));
  // The number 1 is worded by protocol: "Reset" for AX.25 here, "Reset/Refused" for TCP in the
  // test above.
  sock_lookup(ax25)->close_reasons[0] = 1;
  EXPECT_STREQ(sock_close_reason_text(ax25), "Reset");
  const Socket udp = Socket::adopt(sock_create(sock_family::internet, sock_kind::datagram));
  EXPECT_EQ(sock_close_reason_text(udp), nullptr);
  EXPECT_EQ(sock_errno, sock_error::invalid);
  // A number without a socket still gets a text, whereas a socket of the wrong kind gets a null
  // pointer; sock_errno is set in both cases.
  EXPECT_STREQ(sock_close_reason_text(udp + 1), "Bad socket");
  EXPECT_EQ(sock_errno, sock_error::bad_socket);
  EXPECT_EQ(sock_state_text(ax25), nullptr);
  EXPECT_EQ(sock_errno, sock_error::not_connected);
  EXPECT_EQ(sock_state_text(local()), nullptr);
  EXPECT_EQ(sock_errno, sock_error::invalid);

  EXPECT_EQ(sock_address_text({.port = 25, .address = 0x2c000001}), "44.0.0.1:smtp");
  EXPECT_EQ(sock_address_text({.family = sock_family::local}), "");
  socket_address station{.family = sock_family::ax25};
  ax25_text_to_addr(station.callsign, "dk0abc-3");
  EXPECT_EQ(sock_address_text(station), "DK0ABC-3");
  station.iface = "radioport";
  EXPECT_EQ(sock_address_text(station), "DK0ABC-3 on radioport");
}

TEST_F(Connection, NamesAreCheckedAndBoundOnce) {
  const Socket ax25 = Socket::adopt(sock_create(sock_family::ax25, sock_kind::stream));
  const socket_address internet{.port = 25};
  const socket_address callsign{.family = sock_family::ax25};
  EXPECT_EQ(error_of(sock_bind(ax25, nullptr, 16)), sock_error::no_address);
  EXPECT_EQ(error_of(sock_bind(ax25, &internet, 16)), sock_error::bad_local_address);
  // The name must be of the socket's family and at least 16 long, so 15 fails although the family
  // is right.
  EXPECT_EQ(error_of(sock_bind(ax25, &callsign, 15)), sock_error::bad_local_address);
  EXPECT_EQ(sock_bind(ax25, &callsign, 16), 0);
  EXPECT_EQ(error_of(sock_bind(ax25, &callsign, 16)), sock_error::not_supported);
  socket_address name;
  // A caller with less room than the name needs gets the first ten bytes and no error.
  int length = 10;
  EXPECT_EQ(sock_get_local_name(ax25, &name, &length), 0);
  EXPECT_EQ(length, 10);
  EXPECT_EQ(error_of(sock_get_local_name(ax25, nullptr, &length)), sock_error::no_address);

  const Socket ui = Socket::adopt(sock_create(sock_family::ax25, sock_kind::datagram));
  const Socket other_ui = Socket::adopt(sock_create(sock_family::ax25, sock_kind::datagram));
  EXPECT_EQ(sock_bind(ui, &callsign, 16), 0);
  // One AX.25 datagram socket at a time may be bound, and ui_socket holds its number; shutting
  // that socket down sets it back to -1.
  EXPECT_EQ(error_of(sock_bind(other_ui, &callsign, 16)), sock_error::ui_slot_taken);
  EXPECT_EQ(ui_socket, ui.number());
  sock_shutdown(ui, 2);
  EXPECT_EQ(ui_socket, -1);
}

TEST_F(Connection, AutomaticPortsCountFrom1024AndWrapBackToIt) {
  for (const uint16_t expected : {1024, 1025}) {
    const Socket udp = Socket::adopt(sock_create(sock_family::internet, sock_kind::datagram));
    const socket_address peer{.port = 53, .address = 0x7f000001};
    // Connecting an unbound socket gives it a local port. Each pass takes the next number even
    // though the socket before it has been closed.
    EXPECT_EQ(sock_connect(udp, &peer, 16), 0);
    socket_address local;
    int length = sizeof local;
    sock_get_local_name(udp, &local, &length);
    EXPECT_EQ(local.port, expected);
    EXPECT_EQ(sock_get_peer_name(udp, &local, &length), 0);
    EXPECT_EQ(local.port, 53);
  }
  // Port 65535 is the last one; the step after it must lead to 1024, not to 0 or the low ports of
  // well-known services.
  next_auto_port = 65535;
  const Socket udp = Socket::adopt(sock_create(sock_family::internet, sock_kind::datagram));
  const socket_address peer{.port = 53};
  sock_connect(udp, &peer, 16);
  EXPECT_EQ(next_auto_port, 1024);
}

}  // namespace
}  // namespace mirt
