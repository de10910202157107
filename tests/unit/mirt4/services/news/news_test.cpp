/*
 * Exercises news in both roles over the loopback. First a client offers an article to the node's
 * own NNTP server and tries commands it lacks; then the node's client polls a scripted server and
 * fails to store what it gets. The spool files, history and poll above all, show what was kept.
 */
#include "mirt/services/news/news.h"

#include <algorithm>

#include "mirt/kernel/iface/dispatch.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/station.h"
#include "mirt/net/ip/route.h"
#include "platform/drive.h"
#include "tests/unit/mirt/kernel/socket/socket_test.h"
#include "tests/unit/mirt/services/news/scripted_server.h"

namespace mirt {
namespace {

/// The earlier release: no lifetime, no posting, and the older greeting.
class Mirt4NewsTest : public SocketTest {
 protected:
  Mirt4NewsTest() {
    host_name = "node.ampr.org";
    // The settings are shared, so they start from their defaults in each test.
    nntp_settings = {};
    nntp_settings.quiet = 2;
    write_file("spool/mqueue/.keep", "");
    proc_create("network", 4096, network_process);
    insert_route(0x7f000000, 8, 0, &loopback_iface(), 1, 0, route_private::no);
  }
  ~Mirt4NewsTest() override { host_name.reset(); }
};

TEST_F(Mirt4NewsTest, OldArticlesAreKeptAndReadersCannotPost) {
  spawn([] { nntp_start(std::vector<std::string>{"nntp"}); });
  Socket s = Socket::adopt(sock_create(sock_family::internet, sock_kind::stream));
  const socket_address to{.port = 119, .address = 0x7f000001};
  ASSERT_EQ(sock_connect(s, &to, 16), 0);
  // Everything goes out in one write, the article without waiting for the 335 reply. The server
  // must take the commands from the stream one after another.
  sock_write(
      s, bytes_of("ihave <1@far>\r\nPath: a\r\nNewsgroups: old.news\r\nMessage-Id: <1@far>\r\n"
                  "Date: Mon, 9 Jan 1995 10:20:30 GMT\r\n\r\nbody\r\n.\r\npost\r\nxhdr subject\r\nhelp\r\n"));
  sock_shutdown(s, 1);
  std::string got;
  // Bounds the loop in case the server does not close the connection.
  const Alarm limit(60'000);
  for (Packet chain; sock_recv_buffer(s, &chain) > 0;) got += buf_to_text(chain);
  EXPECT_THAT(got, testing::StartsWith("201 node.ampr.org NNTP version "));
  EXPECT_THAT(got, testing::EndsWith(
                       "\r\n335 Send article, end with .\r\n235 Thanks\r\n500 Command not recognized\r\n"
                       "500 Command not recognized\r\n100-node.ampr.org - help follows\r\n"
                       "100-ARTICLE  BODY  GROUP   HEAD  HELP IHAVE\r\n"
                       "100 LAST     LIST  NEWNEWS NEXT  QUIT STAT\r\n.\r\n"));
  // The entry carries the time of arrival, not the article's date of 1995. Group old.news becomes
  // the directory old/news, and 1 is the article's number in it.
  EXPECT_EQ(read_file("spool/news/history"), "<1@far> 971205 120000 old.news/1\r\n");
  EXPECT_TRUE(file_exists("spool/news/old/news/1"));
}

// The poll time moves on only when every listed article came and was stored.
TEST_F(Mirt4NewsTest, APollThatCouldNotStoreKeepsThePollTime) {
  ASSERT_EQ(spool_init(), 0);
  // Holds the date and time from which the client asks for new articles.
  write_file("spool/news/poll", "127.0.0.1 971205 000000\r\n");
  // The group's directory cannot be made.
  write_file("spool/news/comp", "");
  ScriptedServer server;
  server.answers = {
      {"XLZW", "503 No\n"},
      {"SLAVE", "202 SLAVE ON\n"},
      {"NEWNEWS", "230 list\n<new@far>\n.\n"},
      {"ARTICLE", "220 1 <new@far>\nPath: far\nNewsgroups: comp.test\nMessage-Id: <new@far>\n\nbody\n.\n"},
      {"QUIT", "205 Bye\n"},
  };
  // The process uses server by reference, so the test must not return before it is done.
  proc_create("scripted", 2048, [&server] { server.serve(); });
  settle();
  EXPECT_EQ(nntp_command(std::vector<std::string>{"nntp", "add", "127.0.0.1", "0", "comp.*"}), 0);
  EXPECT_EQ(nntp_command(std::vector<std::string>{"nntp", "kick", "127.0.0.1"}), 0);
  // Waits for both ends, as the client may still be at work on its files when the server has
  // finished.
  EXPECT_TRUE(pass_until([&] {
    return server.done && std::ranges::none_of(
                              proc_list(), [](const process_record* p) { return p->name == "NNTP Client"; });
  }));
  // XLZW and SLAVE come first, so NEWNEWS is the third command heard.
  EXPECT_EQ(server.heard[2], "NEWNEWS comp.* 971205 000000");
  EXPECT_EQ(server.heard.back(), "QUIT");
  EXPECT_EQ(spool_history_has_id("<new@far>"), 0);
  // With the old time kept, the next poll asks for the same article again.
  EXPECT_EQ(read_file("spool/news/poll"), "127.0.0.1 971205 000000\r\n");
  take_output();
}

}  // namespace
}  // namespace mirt
