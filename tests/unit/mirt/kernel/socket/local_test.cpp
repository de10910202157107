/*
 * Exercises local sockets, pipes on which the writer and the reader share one number, so that what
 * a test sends on a socket it receives from the same socket. Much of it concerns waiting: a helper
 * process runs until it blocks, and variables it captures by reference show how far it came. The
 * test then makes room, closes or kills, and calls `settle` before looking again, since the helper
 * moves on only when it gets to run. The rest covers how numbers are shared and freed and which
 * calls a pipe refuses.
 */
#include <cerrno>
#include <vector>

#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/socket/record.h"
#include "tests/unit/mirt/kernel/socket/socket_test.h"

namespace mirt {
namespace {

using LocalSocket = SocketTest;

TEST_F(LocalSocket, NumbersComeFromTheTableAndTheLastCloseFreesThem) {
  std::vector<Socket> all;
  errno = ENOENT;  // a failure of the drive's, still to be reported, which the socket layer leaves alone
  // Adopting takes over the reference that creation made, so the vector keeps each number in use
  // until its element goes. The loop ends when the table is full and creation gives -1.
  for (int s; (s = sock_create(sock_family::local, sock_kind::datagram)) != -1;)
    all.push_back(Socket::adopt(s));
  // The fixture's input and output hold the first two.
  EXPECT_EQ(all.size() + 2, static_cast<size_t>(socket_count));
  EXPECT_EQ(all.front().number(), first_socket + 2);
  EXPECT_EQ(all.back().number(), first_socket + socket_count - 1);
  EXPECT_EQ(sock_errno, sock_error::no_free_socket);
  EXPECT_EQ(errno, ENOENT);

  const int middle = all[10];
  // With a second reference, dropping the holder below leaves one, and the number still resolves.
  // The explicit close then takes the last.
  sock_add_ref(middle);
  all[10] = Socket();
  EXPECT_NE(sock_lookup(middle), nullptr);
  sock_close(middle);
  EXPECT_EQ(sock_lookup(middle), nullptr);
  EXPECT_EQ(error_of(send(middle, "x")), sock_error::bad_socket);
  EXPECT_EQ(error_of(sock_close(middle)), sock_error::bad_socket);
  // All other numbers are still held, so the one just freed is the only one creation can give.
  EXPECT_EQ(sock_create(sock_family::local, sock_kind::stream), middle);
  sock_close(middle);

  EXPECT_EQ(error_of(sock_create(sock_family::local, sock_kind::raw)), sock_error::kind_not_supported);
  EXPECT_EQ(error_of(sock_create(sock_family::ax25, sock_kind::raw)), sock_error::kind_not_supported);
  EXPECT_EQ(error_of(sock_create(2, sock_kind::stream)), sock_error::family_not_supported);
  // One entry was free before the three refused calls. Getting it again shows that none of them
  // kept it.
  EXPECT_EQ(sock_create(sock_family::local, sock_kind::stream), middle);
  sock_close(middle);
}

TEST_F(LocalSocket, CallsThatMeanNothingOnAPipeFail) {
  const Socket s = local();
  const socket_address address{};
  socket_address peer;
  int length = sizeof peer;
  EXPECT_EQ(error_of(sock_bind(s, &address, 16)), sock_error::not_supported);
  EXPECT_EQ(error_of(sock_listen(s, 1)), sock_error::not_supported);
  EXPECT_EQ(error_of(sock_connect(s, &address, 16)), sock_error::not_supported);
  EXPECT_EQ(error_of(sock_accept(s)), sock_error::not_supported);
  EXPECT_EQ(error_of(sock_kick(s)), sock_error::not_supported);
  EXPECT_EQ(error_of(sock_get_peer_name(s, &peer, &length)), sock_error::not_connected);
  EXPECT_EQ(error_of(sock_write(s, bytes_of("x"))), sock_error::not_connected);
  EXPECT_EQ(error_of(sock_queue_length(s, 2)), sock_error::not_supported);
  // Asking for the local name succeeds where the peer's name failed, but the name is empty: the
  // length drops from the size of the buffer to 0.
  EXPECT_EQ(sock_get_local_name(s, &peer, &length), 0);
  EXPECT_EQ(length, 0);
}

TEST_F(LocalSocket, AWriterBlocksOnlyAfterItsDataIsQueuedPastTheLimit) {
  const Socket stream = local();
  std::string done;
  spawn([&] {
    send(stream, std::string(100, 'a'));
    done += "small ";
    // The pipe takes the whole write before the writer waits. That is why 3100 bytes are queued
    // below while `done` still lacks "big".
    send(stream, std::string(3000, 'b'));
    done += "big";
  });
  EXPECT_EQ(done, "small ");
  EXPECT_EQ(sock_queue_length(stream, 0), 3100);
  EXPECT_EQ(receive(stream).size(), 3100u);
  settle();
  EXPECT_EQ(done, "small big");

  const Socket datagrams = local(sock_kind::datagram);
  int sent = 0;
  spawn([&] {
    // `sent` counts sends that returned. The fifth datagram is queued but its send still waits,
    // giving 4 sent and 5 queued. Reading "d0" lets that send return, and the sixth then waits in
    // its place, so `sent` stops at 5.
    for (; sent < 7; ++sent) send(datagrams, "d" + std::to_string(sent));
  });
  EXPECT_EQ(sent, 4);
  EXPECT_EQ(sock_queue_length(datagrams, 0), 5);
  EXPECT_EQ(receive(datagrams), "d0");
  settle();
  EXPECT_EQ(sent, 5);
}

TEST_F(LocalSocket, LinesFlushedOneByOneShareTheBuffersOfThePipe) {
  const Socket stream = local();
  const std::string line = "a line of a listing, some fifty characters long.\n";
  // Allocations less frees is the number of blocks held now; comparing with `before` leaves out
  // what the fixture and the socket hold.
  const auto held = [] { return long{heap_counters.allocations} - long{heap_counters.frees}; };
  const long before = held();
  for (int i = 0; i < 30; ++i) ASSERT_EQ(sock_put_string(stream, line), 0);
  // 1500 bytes take three buffers of 512, not one for each line.
  EXPECT_LE(held() - before, 4);
  Packet text;
  ASSERT_EQ(sock_recv_buffer(stream, &text), 30 * static_cast<int>(line.size()));
  std::string expected;
  for (int i = 0; i < 30; ++i) expected += line;
  EXPECT_EQ(buf_to_text(text), expected);
}

TEST_F(LocalSocket, ANoBlockWriterFailsAfterQueueing) {
  const Socket s = local();
  sock_set_noblock(s, true);
  // The error does not mean that the data was refused: all 2048 bytes are in the queue, and a
  // caller that sent them again would send them twice.
  EXPECT_EQ(error_of(send(s, std::string(2048, 'x'))), sock_error::would_block);
  EXPECT_EQ(sock_queue_length(s, 1), 2048);
  EXPECT_EQ(receive(s).size(), 2048u);
  EXPECT_EQ(error_of(sock_recv_buffer(s, nullptr)), sock_error::would_block);
}

TEST_F(LocalSocket, ShutdownDrainsThePipeButTheNumberStaysWithItsHolders) {
  Socket s = local();
  send(s, "last words");
  EXPECT_EQ(sock_shutdown(s, 1), 0);
  // A shutdown with 1 lets queued data be read first. Only the next receive reports the end.
  EXPECT_EQ(receive(s), "last words");
  EXPECT_EQ(receive(s), "<8>");
  EXPECT_EQ(error_of(send(s, "more")), sock_error::not_connected);
  EXPECT_EQ(error_of(sock_shutdown(s, 2)), sock_error::not_connected);

  // An empty pipe goes at once, and wakes its reader. Its holders still close the number, each once,
  // and that must not reach a socket made meanwhile.
  Socket empty = local();
  std::string seen;
  // `held` is a copy, so the process has a holder of its own for the number; the other captures
  // are references.
  spawn([&, held = empty] { seen = receive(held); });
  EXPECT_EQ(sock_shutdown(empty, 2), 0);
  settle();
  EXPECT_EQ(seen, "<8>");
  const Socket other = local();
  // Both pipes are gone, but their holders are not, so their numbers may not be given out again
  // yet.
  EXPECT_NE(other.number(), empty.number());
  EXPECT_NE(other.number(), s.number());
  empty = Socket();
  s = Socket();
  send(other, "still here");
  EXPECT_EQ(receive(other), "still here");
}

TEST_F(LocalSocket, AKilledOwnersSocketsAreAbortedAndLeftWithoutAnOwner) {
  Socket orphan;
  const auto owner = spawn([&] {
    // Created inside the helper, the socket belongs to that process, while `orphan` lives in the
    // test and keeps the number after the process dies.
    orphan = local();
    receive(orphan);
  });
  EXPECT_EQ(sock_set_owner(orphan, nullptr), owner.get());
  proc_kill(owner);
  settle();
  EXPECT_EQ(sock_set_owner(orphan, nullptr), nullptr);
  EXPECT_EQ(receive(orphan), "<8>");
}

TEST_F(LocalSocket, TheNetworkAndTimerProcessesNeverWaitForRoom) {
  const Socket s = local();
  bool finished = false;
  spawn([&] {
    // Set from inside the body, where `current_process` is the helper. An ordinary process would
    // block at the limit, and `finished` would stay false.
    current_process->essential = true;
    for (int line = 0; line < 100; ++line) sock_printf(s, "line %d of text that nobody reads\n", line);
    finished = true;
  });
  EXPECT_TRUE(finished);
  // The 100 lines make 3390 bytes, but fewer than 2560 are queued: a writer that may not wait
  // loses what comes past the limit.
  const int queued = sock_queue_length(s, 0);
  EXPECT_GE(queued, 2048);
  EXPECT_LT(queued, 2048 + 512);
}

}  // namespace
}  // namespace mirt
