#include <map>
#include <vector>

#include "mirt/kernel/iface/dispatch.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/station.h"
#include "mirt/net/ip/route.h"
#include "mirt/services/news/news.h"
#include "platform/drive.h"
#include "tests/unit/mirt/kernel/socket/socket_test.h"
#include "tests/unit/mirt/services/news/scripted_server.h"

namespace mirt {
namespace {

constexpr const char* fetched_article =
    "Path: far!x\nFrom: ann@far\nNewsgroups: comp.test\nSubject: s\nMessage-Id: <new@far>\n"
    "Date: Fri, 5 Dec 1997 11:00:00 GMT\n\n...dots\n.one\n";

class NewsClientTest : public SocketTest {
 protected:
  NewsClientTest() {
    host_name = "node.ampr.org";
    nntp_settings = {};
    nntp_settings.quiet = 2;
    write_file("spool/mqueue/.keep", "");
    proc_create("network", 4096, network_process);
    insert_route(0x7f000000, 8, 0, &loopback_iface(), 1, 0, route_private::no);
    EXPECT_EQ(spool_init(), 0);
  }
  ~NewsClientTest() override { host_name.reset(); }

  static void store(std::string_view text, std::string_view id) {
    pc::File file = pc::open_temporary("/", true);
    file.write(text);
    nntp_session session;
    session.message_id = std::string(id);
    EXPECT_EQ(spool_store_article(file, session), 0);
  }

  static int nntp(std::vector<std::string> words) {
    words.insert(words.begin(), "nntp");
    return nntp_command(words);
  }

  void poll(ScriptedServer& server) {
    proc_create("scripted", 2048, [&server] { server.serve(); });
    settle();
    EXPECT_EQ(nntp({"add", "127.0.0.1", "0", "comp.*"}), 0);
    EXPECT_EQ(nntp({"kick", "127.0.0.1"}), 0);
    EXPECT_TRUE(pass_until([&] {
      const auto processes = proc_list();
      return server.done && std::ranges::none_of(
                                processes, [](const process_record* p) { return p->name == "NNTP Client"; });
    }));
  }
};

TEST_F(NewsClientTest, APollFetchesWhatIsNewAndOffersOnlyWhatTheServerLacks) {
  const std::string date = "Date: Fri, 5 Dec 1997 11:00:00 GMT\n";
  store("Path: me\nNewsgroups: comp.test\nMessage-Id: <own@node>\n" + date + "\n.dot\n", "<own@node>");
  store("Path: me!127.0.0.1!x\nNewsgroups: comp.test\nMessage-Id: <came@far>\n" + date + "\nb\n",
        "<came@far>");
  store("Newsgroups: comp.test\nMessage-Id: <pathless@node>\n" + date + "\nb\n", "<pathless@node>");
  store("Path: me\nNewsgroups: comp.test\nMessage-Id: <listed@far>\n" + date + "\nb\n", "<listed@far>");
  nntp_settings.ihave = 2;

  ScriptedServer server;
  server.answers = {
      {"XLZW", "503 No\n"},
      {"SLAVE", "202 SLAVE ON\n"},
      {"NEWNEWS", "230 list\n<new@far>\n<listed@far>\n<gone@far>\n.\n"},
      {"ARTICLE", std::string("220 1 <new@far>\n") + fetched_article + ".\n"},
      {"IHAVE", "335 Send\n"},
      {"QUIT", "205 Bye\n"},
  };
  poll(server);

  ASSERT_GE(server.heard.size(), 5u);
  EXPECT_EQ(server.heard[0], "XLZW 16 0");
  EXPECT_EQ(server.heard[1], "SLAVE");
  EXPECT_TRUE(server.heard[2].starts_with("NEWNEWS comp.* 971204 12")) << server.heard[2];
  EXPECT_TRUE(server.heard[2].ends_with(" GMT"));
  EXPECT_EQ(
      std::vector<std::string>(server.heard.begin() + 3, server.heard.end()),
      (std::vector<std::string>{"ARTICLE <new@far>", "ARTICLE <gone@far>", "IHAVE <own@node>", "QUIT"}));
  EXPECT_EQ(server.offered,
            "Path: node!me\nNewsgroups: comp.test\nMessage-Id: <own@node>\n" + date + "\n..dot\n");

  EXPECT_EQ(spool_history_has_id("<new@far>"), 1);
  const std::string stored = read_file("spool/news/comp/test/5");
  EXPECT_TRUE(stored.starts_with("Path: node!far!x\r\n")) << stored;
  EXPECT_TRUE(stored.ends_with("\r\n\r\n..dots\r\n.one\r\n")) << stored;
  EXPECT_TRUE(read_file("spool/news/poll").starts_with("127.0.0.1 971205 12"))
      << read_file("spool/news/poll");
}

TEST_F(NewsClientTest, ACutFetchKeepsThePollTimeAndStoresNothing) {
  write_file("spool/news/poll", "127.0.0.10 971201 000000\r\n127.0.0.1 971205 000000\r\n");
  ScriptedServer server;
  server.answers = {
      {"XLZW", "503 No\n"},
      {"SLAVE", "202 SLAVE ON\n"},
      {"NEWNEWS", "230 list\n<new@far>\n.\n"},
      {"ARTICLE", "cut:220 1 <new@far>\nPath: far\nNewsgroups: comp.test\n"},
  };
  poll(server);
  EXPECT_EQ(server.heard[2], "NEWNEWS comp.* 971205 000000 GMT");
  EXPECT_EQ(spool_history_has_id("<new@far>"), 0);
  EXPECT_EQ(read_file("spool/news/poll"), "127.0.0.10 971201 000000\r\n127.0.0.1 971205 000000\r\n");
}

TEST_F(NewsClientTest, AnArticleWhoseIdHoldsABlankIsNotTaken) {
  ScriptedServer server;
  server.answers = {
      {"XLZW", "503 No\n"},
      {"SLAVE", "202 SLAVE ON\n"},
      {"NEWNEWS", "230 list\n<x y@far>\n.\n"},
      {"ARTICLE",
       "220 1 <x y@far>\nPath: far\nFrom: ann@far\nNewsgroups: comp.test\nSubject: s\n"
       "Message-Id: <x y@far>\nDate: Fri, 5 Dec 1997 11:00:00 GMT\n\nbody\n.\n"},
      {"QUIT", "205 Bye\n"},
  };
  poll(server);
  EXPECT_EQ(server.heard.back(), "QUIT");
  EXPECT_EQ(read_file("spool/news/history"), "");
}

TEST(NewsWindow, APollStartsOnlyInsideItsWindow) {
  const struct {
    int start, end, now;
    bool open;
  } cases[] = {
      {2200, 600, 2330, true},  {2200, 600, 559, true}, {2200, 600, 600, false},
      {2200, 600, 1200, false}, {600, 2200, 600, true}, {600, 2200, 2200, false},
      {600, 2200, 559, false},  {-1, -1, 0, true},      {-1, -1, 2359, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(nntp_window_open(c.start, c.end, c.now), c.open) << c.start << " " << c.now;
}

TEST_F(NewsClientTest, ServerEntriesTakeGroupsAndAWindow) {
  EXPECT_EQ(nntp({"add", "127.0.0.1", "600", "22:00-06:00", "comp.*"}), 0);
  EXPECT_EQ(nntp({"add", "127.0.0.1", "900", "7", "misc.*"}), 0);
  EXPECT_EQ(nntp({"add", "127.0.0.1", "900", std::string(500, 'g')}), 0);
  EXPECT_EQ(take_output(), "To many groups, '" + std::string(500, 'g') + "' ignored\n");
  EXPECT_EQ(nntp({"list"}), 0);
  EXPECT_EQ(take_output(),
            "127.0.0.1                        (900/900 -- 22:00-06:00)\n   Groups: comp.*,misc.*\n");
  EXPECT_EQ(nntp({"kick", "127.0.0.2"}), -1);
  EXPECT_EQ(take_output(), "No such server\n");
  EXPECT_EQ(nntp({"drop", "127.0.0.1"}), 0);
  EXPECT_EQ(nntp({"drop", "127.0.0.1"}), -1);
  EXPECT_EQ(nntp({"list"}), 0);
  EXPECT_EQ(take_output(), "");
}

}  // namespace
}  // namespace mirt
