#include "mirt/kernel/iface/dispatch.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/station.h"
#include "mirt/net/ip/route.h"
#include "mirt/services/news/news.h"
#include "platform/drive.h"
#include "tests/unit/mirt/kernel/socket/socket_test.h"

namespace mirt {
namespace {

std::string article(std::string_view id, std::string_view subject) {
  return "Path: a\nFrom: ann@far\nNewsgroups: comp.test\nSubject: " + std::string(subject) +
         "\nMessage-Id: <" + std::string(id) + ">\nDate: Fri, 5 Dec 1997 11:00:00 GMT\n\n";
}

/// A news node on the loopback interface, its server on port 119.
class NewsNodeTest : public SocketTest {
 protected:
  NewsNodeTest() {
    host_name = "node.ampr.org";
    nntp_settings = {};
    nntp_settings.quiet = 2;
    write_file("spool/mqueue/.keep", "");
    proc_create("network", 4096, network_process);
    insert_route(0x7f000000, 8, 0, &loopback_iface(), 1, 0, route_private::no);
  }
  ~NewsNodeTest() override { host_name.reset(); }

  static void start_server() {
    spawn([] { nntp_start(std::vector<std::string>{"nntp"}); });
  }

  static Socket connect_to(uint16_t port) {
    Socket s = Socket::adopt(sock_create(sock_family::internet, sock_kind::stream));
    const socket_address to{.port = port, .address = 0x7f000001};
    return sock_connect(s, &to, 16) == 0 ? s : Socket{};
  }

  /// Everything that the server answers to the lines, until it closes.
  static std::string converse(std::string_view lines) {
    const Socket s = connect_to(119);
    if (!s) return "<no connection>";
    sock_write(s, bytes_of(lines));
    sock_shutdown(s, 1);
    std::string got;
    const Alarm limit(60'000);
    for (;;) {
      Packet chain;
      if (sock_recv_buffer(s, &chain) <= 0) break;
      got += buf_to_text(chain);
    }
    std::string text;
    for (const char c : got)
      if (c != '\r') text += c;
    return text.substr(text.find('\n') + 1);  // past the greeting, whose time varies
  }
};

TEST_F(NewsNodeTest, ReadersSelectGroupsAndWalkTheirArticles) {
  start_server();
  write_file("spool/news/pointer",
             "comp.test /spool/news/comp/test\r\nempty /spool/news/empty\r\norphan /x\r\n");
  write_file("spool/news/active", "comp.test 00005 00001 y\r\nempty 00000 00001 y\r\n");
  for (const int n : {1, 3, 5})
    write_file("spool/news/comp/test/" + std::to_string(n),
               article(std::to_string(n) + "@far", "s" + std::to_string(n)) + ".dot\nbody " +
                   std::to_string(n) + "\n");
  EXPECT_EQ(converse("group\ngroup nothing\ngroup orphan\nnext\ngroup empty\nnext\nstat\n"
                     "GROUPS comp.test\nNEXT\nnext\nLAST\nlast\nlast\n"),
            "501 Syntax error\n411 No such newsgroup\n503 Command not performed\n412 No newsgroup selected\n"
            "211 0 1 0 empty\n421 No next article\n430 No such article\n"
            "211 5 1 5 comp.test\n223 3 <3@far> Article retrieved - request text separately\n"
            "223 5 <5@far> Article retrieved - request text separately\n"
            "223 3 <3@far> Article retrieved - request text separately\n"
            "223 1 <1@far> Article retrieved - request text separately\n422 No previous article\n");
  const std::string whole = article("3@far", "s3");
  const std::string head = whole.substr(0, whole.size() - 1);
  EXPECT_EQ(
      converse("group comp.test\nhead 3\nbody\nstat 9\nstat <3@far>\narticle 2\n"
               "xhdr subject 3-\nxhdr subject 9\nxhdr from 1-2\nxhdr\nxhdr subject x\n"
               "xhdr subject 4294967298\nxhdr subject 2-4294967296\nstat 000000000005\nstat 4294967297\n"
               "capabilities\nmode reader\n\nquit\nhelp\n"),
      "211 5 1 5 comp.test\n221 3 <3@far> Article retrieved - Head\n" + head +
          ".\n222 3 <3@far> Article retrieved - Body\n..dot\nbody 3\n.\n430 No such article\n"
          "430 No such article\n430 No such article\n"
          "221 SUBJECT fields follow\n3 s3\n5 s5\n.\n221 SUBJECT fields follow\n5 s5\n.\n"
          "221 FROM fields follow\n1 ann@far\n.\n501 Syntax error\n501 Syntax error\n"
          "221 SUBJECT fields follow\n5 s5\n.\n221 SUBJECT fields follow\n3 s3\n5 s5\n.\n"
          "223 5 <5@far> Article retrieved - Statistics\n430 No such article\n"
          "500 Command not recognized\n500 Command not recognized\n500 Command not recognized\n"
          "205 Closing\n");
}

TEST_F(NewsNodeTest, FeedsAreTakenOnceAndWhatFailsIsNeverAcknowledged) {
  start_server();
  const std::string one = article("1@far", "one") + "..x\n.y\n";
  EXPECT_EQ(converse("ihave\nihave <1@far>\n" + one +
                     ".\nihave <1@far>\n"
                     "post\nFrom: a\nNewsgroups: comp.test\nSubject: no id\n\nbody\n.\n"
                     "ihave <2@far>\n\nquit\n.\n"
                     "ihave <x y@far>\n" +
                     article("x y@far", "blank") + ".\npost\n" + article("x\ty@far", "tab") + ".\nslave\n"),
            "501 Syntax error\n335 Send article, end with .\n235 Thanks\n"
            "435 Article not wanted - do not send it\n340 Send article to be posted, end with .\n"
            "441 Posting failed\n335 Send article, end with .\n437 Article rejected - do not try again\n"
            "335 Send article, end with .\n437 Article rejected - do not try again\n"
            "340 Send article to be posted, end with .\n441 Posting failed\n202 SLAVE ON\n");
  EXPECT_EQ(
      read_file("spool/news/comp/test/1"),
      "Path: node!a\r\nFrom: ann@far\r\nNewsgroups: comp.test\r\nSubject: one\r\nMessage-Id: <1@far>\r\n"
      "Date: Fri, 5 Dec 1997 11:00:00 GMT\r\n\r\n.x\r\n.y\r\n");
  EXPECT_EQ(converse("article <1@far>\nnewnews comp.* 971205 000000 GMT\nnewnews x\nxlzw 16\n"),
            "220 1 <1@far> Article retrieved - head and body follow\nPath: node!a\nFrom: ann@far\n"
            "Newsgroups: comp.test\nSubject: one\nMessage-Id: <1@far>\nDate: Fri, 5 Dec 1997 11:00:00 GMT\n\n"
            "..x\n..y\n.\n230 New news by message id follows\n<1@far>\n.\n501 Syntax error\n"
            "503 Command not performed\n");

  const std::string history = read_file("spool/news/history");
  pc::fail_writes_after(50);
  EXPECT_EQ(converse("ihave <3@far>\n" + article("3@far", "three") + std::string(3000, 'x') + "\n.\nslave\n"),
            "335 Send article, end with .\n436 Transfer failed - try again later\n202 SLAVE ON\n");
  pc::fail_writes_after(std::nullopt);
  EXPECT_EQ(read_file("spool/news/history"), history);
  EXPECT_FALSE(file_exists("spool/news/comp/test/2"));
  take_output();
}

TEST_F(NewsNodeTest, TheConnectionAboveTheLimitIsTurnedAway) {
  start_server();
  nntp_settings.maxclient = 1;
  const Socket first = connect_to(119);
  ASSERT_TRUE(first);
  pass_ms(1000);
  EXPECT_EQ(converse("help\n"), "503 System overloaded\n");
}

}  // namespace
}  // namespace mirt
