/*
 * Types the socket command into the main command table and compares the printed list or detail
 * with the live socket records. Addresses in the expected text are computed from those same
 * records, since they differ from run to run.
 */
#include "mirt/kernel/command/top_level.h"
#include "mirt/kernel/socket/record.h"
#include "mirt/kernel/text/text.h"
#include "platform/arena.h"
#include "tests/unit/mirt/kernel/socket/socket_test.h"

namespace mirt {
namespace {

using testing::HasSubstr;

class SocketCommand : public SocketTest {
 protected:
  std::string socket(const std::string& argument = "") {
    result = command_parse(main_commands, "socket " + argument, static_cast<session_entry*>(nullptr));
    return take_output();
  }
  int result = 0;

  static unsigned long handle(const void* record) { return pc::shown_address(record); }
  // Works for local sockets alone: std::get throws if the block holds any other kind of transport.
  static unsigned long pipe_of(int s) {
    return handle(std::get<Owned<local_socket_pair>>(sock_lookup(s)->block).get());
  }
};

TEST_F(SocketCommand, ListsEverySocketInUseWithItsOwner) {
  // Declared out here so that the socket number stays held after its owner is killed. The helper
  // blocks in receive, as nobody sends, and is therefore still alive for the first listing.
  Socket orphan;
  const auto owner = spawn([&] {
    orphan = local(sock_kind::datagram);
    receive(orphan);
  });
  const std::string before = socket();
  EXPECT_THAT(before, testing::StartsWith("S#  Type    PCB      Remote socket             Owner\n"));
  EXPECT_THAT(before, HasSubstr(strprintf("%3d Loc St  %-8lx %-26s%-8lx cmdintrp  \n", first_socket,
                                          pipe_of(first_socket), "", handle(current_process))));
  EXPECT_THAT(before, HasSubstr(strprintf("%3d Loc Dg  %-8lx %-26s%-8lx helper    \n", orphan.number(),
                                          pipe_of(orphan), "", handle(owner.get()))));

  // A killed owner's sockets show no owner, not the freed record.
  proc_kill(owner);
  // After the kill both the PCB and the owner read 0, and the name column is blank.
  EXPECT_THAT(socket(),
              HasSubstr(strprintf("%3d Loc Dg  %-8x %-26s%-8x %-10s\n", orphan.number(), 0, "", 0, "")));
}

TEST_F(SocketCommand, ShowsOneSocketInDetail) {
  const Socket s = local();
  sock_set_eol(s, "\r\n");
  sock_set_mode(s, sock_mode::ascii);
  // What is sent on a local socket comes back to itself, so the same five bytes show in both
  // queues. Datagram sockets count packets instead, and the three bytes below make 1.
  send(s, "12345");
  EXPECT_EQ(socket(std::to_string(s.number())),
            strprintf("Loc St %lx ascii eol seq: 0d 0a\nInqlen: 5 bytes\nOutqlen: 5 bytes\n", pipe_of(s)));
  const Socket datagrams = local(sock_kind::datagram);
  send(datagrams, "one");
  EXPECT_THAT(socket(std::to_string(datagrams.number())),
              HasSubstr(" binary\nInqlen: 1 packets\nOutqlen: 1 packets\n"));
  EXPECT_EQ(result, 0);

  const Socket tcp = Socket::adopt(sock_create(sock_family::internet, sock_kind::stream));
  ASSERT_EQ(sock_listen(tcp, 1), 0);
  EXPECT_THAT(socket(std::to_string(tcp.number())),
              testing::AllOf(testing::StartsWith("TCP "), HasSubstr(" binary eol seq: 0d 0a\n"),
                             HasSubstr("State: Listen\n")));

  const Socket udp = Socket::adopt(sock_create(sock_family::internet, sock_kind::datagram));
  socket_address port{.family = sock_family::internet, .port = 5000};
  ASSERT_EQ(sock_bind(udp, &port, 16), 0);
  EXPECT_THAT(socket(std::to_string(udp.number())),
              testing::MatchesRegex("UDP [0-9a-f]+ binary\n *[0-9a-f]+     0  .*:5000\n"));

  EXPECT_EQ(socket("200"), "Number out of range\n");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(socket("127"), "Number out of range\n");
  // This is 2^32 + 128: a parser that kept just 32 bits would take it for 128.
  EXPECT_EQ(socket("4294967424"), "Number out of range\n");
  // A number in range but without a socket prints its message with status 0, unlike one out of
  // range, which gives 1.
  EXPECT_EQ(socket(std::to_string(udp.number() + 1)), "Socket not in use\n");
  EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace mirt
