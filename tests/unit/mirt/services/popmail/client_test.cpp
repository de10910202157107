/*
 * Checks that the POP2 and POP3 clients lose no mail when the disk fills up. ScriptedServer plays
 * the remote side over loopback, records the commands it hears and removes messages only when the
 * protocol says so. fetch() runs one client against it with a limited amount of disk room, then
 * returns the commands heard and the messages left. The tests compare the local mail file with
 * what remains on the server for a range of limits.
 */
#include <algorithm>
#include <vector>

#include "mirt/kernel/iface/dispatch.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/station.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/ip/route.h"
#include "mirt/services/popmail/popmail.h"
#include "platform/drive.h"
#include "tests/unit/mirt/kernel/socket/socket_test.h"

namespace mirt {
namespace {

// The first message has no separator and holds a line starting with a dot, one starting with From
// and one of 300 characters. The second brings its own separator line.
const std::vector<std::string> mailbox = {
    "Subject: one\n\n.dot\nFrom me\n" + std::string(300, 'l') + "\n",
    "From far Fri, 05 Dec 97 10:00:00 UTC\nSubject: two\n\nend\n",
};
const std::string old_mail = "From ann Fri, 05 Dec 97 09:00:00 UTC\r\nSubject: old\r\n\r\nkept\r\n\r\n";

/// A POP3 (port 110) or POP2 (port 109) server on loopback that keeps its messages until QUIT or ACKD.
struct ScriptedServer {
  std::vector<std::string> box = mailbox;
  std::vector<std::string> heard;
  bool done = false;

  // POP2 announces the size before the text. The socket sends each LF as CR LF, so every LF counts
  // twice: the second message has 55 characters and 4 line ends, giving "=59".
  static std::string pop2_size(const std::string& text) {
    return "=" + std::to_string(text.size() + static_cast<size_t>(std::ranges::count(text, '\n'))) + "\n";
  }

  void serve(uint16_t port) {
    const int listener = sock_create(sock_family::internet, sock_kind::stream);
    socket_address here;
    here.port = port;
    sock_bind(listener, &here, 16);
    sock_listen(listener, 1);
    const Socket s = Socket::adopt(sock_accept(listener));
    // Only one connection is served. Closing the listener at once frees the port for the next
    // server.
    sock_close(listener);
    sock_set_mode(s, sock_mode::ascii);
    sock_put_string(s, port == 110 ? "+OK ready\n" : "+ POP2 ready\n");
    std::vector<bool> deleted(box.size());
    for (;;) {
      sock_flush(s);
      std::string line;
      // A client that gives up closes the connection without QUIT, and the box then keeps its POP3
      // messages.
      if (sock_read_line(s, &line, 512) == -1) break;
      line = std::string(strip_newline(line));
      heard.push_back(line);
      const std::string word = line.substr(0, line.find(' '));
      if (word == "QUIT") {
        if (port == 110)
          std::erase_if(box, [&, i = size_t{0}](const std::string&) mutable { return deleted[i++]; });
        sock_put_string(s, "+OK bye\n");
        break;
      }
      if (port == 110) {
        if (word == "STAT") {
          // The count is real but 999 is not the size of the box; the results expected below hold
          // regardless.
          sock_printf(s, "+OK %zu 999\n", box.size());
        } else if (word == "RETR") {
          sock_put_string(s, "+OK\n");
          // Message numbers count from 1. A line that starts with a dot gets a second one, so that
          // it cannot be taken for the lone dot that ends the text.
          for (const std::string_view text : split_lines(box[string_to_long(line.substr(5)) - 1]))
            sock_printf(s, "%s%.*s\n", text.starts_with('.') ? "." : "", static_cast<int>(text.size()),
                        text.data());
          sock_put_string(s, ".\n");
        } else if (word == "DELE") {
          // Only marks the message; it leaves the box at QUIT.
          deleted[string_to_long(line.substr(5)) - 1] = true;
          sock_put_string(s, "+OK\n");
        } else {
          sock_put_string(s, "+OK\n");
        }
      } else if (word == "HELO") {
        sock_printf(s, "#%zu\n", box.size());
      } else if (word == "READ" || word == "ACKD") {
        // Unlike DELE, ACKD removes the front message at once. The reply gives the size of the
        // next one, or 0 when the box is empty.
        if (word == "ACKD") box.erase(box.begin());
        sock_put_string(s, box.empty() ? "=0\n" : pop2_size(box.front()));
      } else if (word == "RETR") {
        // Goes out without extra dots or an end mark, because the client knows the length from the
        // size it was given.
        sock_put_string(s, box.front());
      }
    }
    sock_flush(s);
    done = true;
  }

  // The views point into the caller's string, which must outlive them. Text after the last LF
  // would be left out, so messages have to end in one.
  static std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (size_t end; (end = text.find('\n')) != text.npos; text.remove_prefix(end + 1))
      lines.push_back(text.substr(0, end));
    return lines;
  }
};

class PopClientTest : public SocketTest {
 protected:
  PopClientTest() {
    proc_create("network", 4096, network_process);
    insert_route(0x7f000000, 8, 0, &loopback_iface(), 1, 0, route_private::no);
    write_file("spool/mail/bob.txt", old_mail);
  }
  // The write limit is global and must not reach into the next test.
  ~PopClientTest() override { pc::fail_writes_after(std::nullopt); }

  static void configure(int (*command)(Args), const std::string& word) {
    for (std::vector<std::string> words : {std::vector<std::string>{"mailhost", "127.0.0.1"},
                                           {"mailbox", "bob"},
                                           {"userdata", "joe", "Secret"},
                                           {"quiet", "2"}}) {
      words.insert(words.begin(), word);
      EXPECT_EQ(command(words), 0);
    }
  }

  /// One fetch from a fresh server holding `box`; what the server heard.
  std::vector<std::string> fetch(uint16_t port, const char* process, int (*kick)(),
                                 std::optional<size_t> room, std::vector<std::string>& box) {
    ScriptedServer server;
    server.box = box;
    // The process refers to the local `server`, so fetch() must not return before `done` is set.
    proc_create("scripted", 2048, [&server, port] { server.serve(port); });
    settle();
    // Set after the server has started, and lifted before the results are read, so that it affects
    // the fetch alone.
    pc::fail_writes_after(room);
    EXPECT_EQ(kick(), 0);
    // Waits for the client process to end as well, so that the mail file and lock are examined in
    // their final state.
    EXPECT_TRUE(pass_until([&] {
      const auto processes = proc_list();
      return server.done &&
             std::ranges::none_of(processes, [&](const process_record* p) { return p->name == process; });
    }));
    pc::fail_writes_after(std::nullopt);
    box = server.box;
    return server.heard;
  }
};

// The first message gets the separator passed in, and its line "From me" is quoted so that it does
// not look like a new message. The second keeps its own separator and gets no other.
std::string stored(std::string_view separator) {
  return old_mail + std::string(separator) + "Subject: one\r\n\r\n.dot\r\n>From me\r\n" +
         std::string(300, 'l') + "\r\nFrom far Fri, 05 Dec 97 10:00:00 UTC\r\nSubject: two\r\n\r\nend\r\n";
}

// Whatever room the disk has, a fetch either stores every message and then lets the server delete them,
// or leaves the mail file as it was and the messages on the server.
TEST_F(PopClientTest, APop3FetchIsStoredWholeBeforeQuitOrNotAtAll) {
  configure(pop3_command, "pop3");
  bool failed_once = false;
  // Separator and messages add 52 + 334 + 59 = 445 bytes, so room for 400 or less cannot hold
  // them. The larger values look for failures near and beyond that point.
  for (const size_t room : {0, 40, 200, 400, 600, 700, 800, 900}) {
    write_file("spool/mail/bob.txt", old_mail);
    std::vector<std::string> box = mailbox;
    const auto heard = fetch(110, "POP3 Client", pop3_client_kick, room, box);
    EXPECT_FALSE(file_exists("spool/mail/bob.lck")) << room;
    // QUIT is what makes the server delete, so hearing it must mean that both messages are stored.
    // Without it, the mail file has to be untouched and the box still full.
    if (std::ranges::find(heard, "QUIT") == heard.end()) {
      failed_once = true;
      EXPECT_EQ(read_file("spool/mail/bob.txt"), old_mail) << room;
      EXPECT_EQ(box.size(), 2u) << room;
    } else {
      EXPECT_EQ(read_file("spool/mail/bob.txt"),
                stored("From POP3@127.0.0.1 at Fri, 05 Dec 97 12:00:00 UTC\r\n"))
          << room;
      EXPECT_TRUE(box.empty()) << room;
    }
  }
  // Guards the test itself: if no limit caused a failure, the branch for unsaved mail would not
  // have been tried.
  EXPECT_TRUE(failed_once);
  std::vector<std::string> box = mailbox;
  write_file("spool/mail/bob.txt", old_mail);
  const auto heard = fetch(110, "POP3 Client", pop3_client_kick, std::nullopt, box);
  // DELE follows each RETR before storing is settled, which is harmless because the deletions wait
  // for QUIT.
  EXPECT_EQ(heard, (std::vector<std::string>{"USER joe", "PASS Secret", "STAT", "RETR 1", "DELE 1", "RETR 2",
                                             "DELE 2", "QUIT"}));
  EXPECT_TRUE(box.empty());
  EXPECT_FALSE(file_exists("spool/mail/mbox3.pop"));
}

TEST_F(PopClientTest, APop2MessageIsAcknowledgedOnlyOnceItIsStored) {
  configure(pop2_command, "pop2");
  bool failed_once = false;
  for (const size_t room : {0, 40, 200, 400, 500, 600, 800}) {
    write_file("spool/mail/bob.txt", old_mail);
    std::vector<std::string> box = mailbox;
    const auto heard = fetch(109, "POP2 Client", pop2_client_kick, room, box);
    EXPECT_FALSE(file_exists("spool/mail/bob.lck")) << room;
    const auto acks = std::ranges::count(heard, "ACKD");
    // Each ACKD removes one message, so what is left on the server must match the number of
    // acknowledgements.
    EXPECT_EQ(box.size(), 2u - static_cast<size_t>(acks)) << room;
    if (acks < 2) failed_once = true;
    const std::string all = stored("From POP2@127.0.0.1 at Fri, 05 Dec 97 12:00:00 UTC\r\n");
    // The mail file holds exactly the acknowledged messages.
    const size_t second = all.find("From far");
    // One acknowledgement is a valid outcome here, unlike with POP3: the first message is stored,
    // and the second is still on the server for the next fetch.
    EXPECT_EQ(read_file("spool/mail/bob.txt"), acks == 0   ? old_mail
                                               : acks == 1 ? all.substr(0, second)
                                                           : all)
        << room;
  }
  EXPECT_TRUE(failed_once);
}

}  // namespace
}  // namespace mirt
