/*
 * Plays callers of the chat server on port 87 together with the operator at the console of the
 * same node. The fixture starts the network process and the server; a test then connects with
 * call(), reads with heard() and finds the operator's side of the talk in the session table. The
 * greeting and the session name depend on station globals such as host_name, ip_address and
 * console_motd, so a test sets these before it calls and the destructor puts them back.
 */
#include "mirt/services/chat/chat.h"

#include "mirt/kernel/iface/dispatch.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/station.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/ip/ip.h"
#include "mirt/net/ip/route.h"
#include "tests/unit/mirt/kernel/console/console_test.h"

namespace mirt {
namespace {

using testing::HasSubstr;

/// Callers of the chat server on the node's own loopback, and the operator at the console.
class ChatServerTest : public ConsoleTest {
 protected:
  ChatServerTest() {
    proc_create("network", 4096, network_process);
    insert_route(0x7f000000, 8, 0, &loopback_iface(), 1, 0, route_private::no);
    host_name = "node.ampr.org";
    proc_create("listener", 256, [] { chat_start(std::vector<std::string>{"chat"}); });
    settle();
  }
  ~ChatServerTest() override {
    // The server is stopped and given time to end before the globals that it reads are reset.
    chat_stop({});
    settle();
    host_name.reset();
    ax25_attended = true;
    console_motd.clear();
    ip_address = 0;
  }

  static Socket call() {
    Socket s = Socket::adopt(sock_create(sock_family::internet, sock_kind::stream));
    const socket_address far{.port = 87, .address = 0x7f000001};
    EXPECT_EQ(sock_connect(s, &far, 16), 0);
    settle();
    return s;
  }

  /// What the caller is sent within two seconds, or until the connection closes.
  static std::string heard(int s) {
    std::string text;
    // The alarm ends the wait on a connection that stays open but silent: the receive then gives
    // no positive count and the loop stops.
    const Alarm limit(2000);
    for (Packet chain; sock_recv_buffer(s, &chain) > 0;) text += buf_to_text(chain);
    return text;
  }

  static session_entry* chat_session() {
    for (session_entry& row : session_table()) {
      if (row.type == SessionType::telnet) return &row;
    }
    return nullptr;
  }
};

TEST_F(ChatServerTest, ACallerIsGreetedAndTalksWithTheOperatorUntilItLeaves) {
  console_motd = "Field day at noon\n";
  ip_address = 0x2c000001;
  Socket caller = call();
  EXPECT_EQ(heard(caller), "Field day at noon\r\n\r\nnode.ampr.org - I'm here...\r\n");
  session_entry* const session = chat_session();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->name, "127.0.0.1");
  EXPECT_EQ(session->split, 1);
  EXPECT_NE(current_session, session) << "the operator is not taken away from what he is doing";

  sock_write(caller, bytes_of("*** Incoming call from alice@127.0.0.1 ***\r\n"));
  pass_ms(500);
  session_visit(*session);
  press("hello alice\r");
  pass_ms(500);
  EXPECT_EQ(heard(caller), "hello alice\r\n");
  const std::string screen = screen_text();
  EXPECT_THAT(screen, HasSubstr("Incoming Telnet session from 127.0.0.1 at Fri Dec  5 12:00:00 1997\n"));
  EXPECT_THAT(screen, HasSubstr("*** Incoming call from alice@127.0.0.1 ***\n"));

  caller = {};
  pass_ms(2000);
  EXPECT_THAT(screen_text(), HasSubstr("Telnet session closed: "));
  // The caller's hanging up only reports the closing on the session's screen; the row becomes free
  // once the operator has pressed Enter.
  press("\r");
  EXPECT_EQ(session->type, SessionType::free);
}

TEST_F(ChatServerTest, AMailboxUserOfTheNodeOpensChatAndHearsThatTheOperatorIsAbsent) {
  ip_address = 0x7f000001;
  ax25_attended = false;
  const Socket caller = call();
  EXPECT_EQ(heard(caller), "\r\nnode.ampr.org - I'm absent. Pse leave msg...\r\n");
  ASSERT_NE(chat_session(), nullptr);
  EXPECT_EQ(chat_session()->name, "Chat");
}

TEST_F(ChatServerTest, WithNoSessionFreeTheCallerIsTurnedAway) {
  std::vector<session_entry*> taken;
  {
    // Each session would become the test's own input and output.
    const Redirection keep(current_process->input, current_process->output);
    // A full table makes session_create return null, which ends the loop.
    while (session_entry* session = session_create("x", SessionType::ftp, false, false))
      taken.push_back(session);
  }
  const Socket caller = call();
  EXPECT_EQ(heard(caller), "Too many sessions\r\n");
  EXPECT_EQ(sock_recv_buffer(caller, nullptr), 0) << "and the connection is closed";
  for (session_entry* session : taken) session_free(session);
}

}  // namespace
}  // namespace mirt
