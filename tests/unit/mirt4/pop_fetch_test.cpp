#include <algorithm>

#include "mirt/kernel/command/top_level.h"
#include "mirt/kernel/iface/dispatch.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/station.h"
#include "mirt/net/ip/route.h"
#include "mirt4/pop2.h"
#include "platform/drive.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

std::string crlf(std::string_view text) {
  std::string result;
  for (const char c : text) {
    if (c == '\n') result += '\r';
    result += c;
  }
  return result;
}

const std::string first = "From alice Fri, 05 Dec 97 10:00:00 UTC\nSubject: one\n\nfirst\n\n";
const std::string second = "From bob Fri, 05 Dec 97 11:00:00 UTC\nSubject: two\n\nsecond\n\n";

/// mirt4's `pop` client fetching from its own POP2 server, over the loopback.
class PopFetchTest : public KernelTest {
 protected:
  PopFetchTest() {
    host_name = "Node.Example";
    proc_create("network", 4096, network_process);
    insert_route(0x7f000000, 8, 0, &loopback_iface(), 1, 0, route_private::no);
    write_file("popusers", "joe:Secret:\n");
    write_file("spool/mail/joe.txt", crlf(first + second));
    proc_create("POP listener", 256, [] { pop2_start(std::vector<std::string>{"pop"}); });
    settle();
    for (const char* line :
         {"pop mailhost 127.0.0.1", "pop mailbox bob", "pop userdata joe Secret", "pop quiet 1"})
      run(line);
  }
  ~PopFetchTest() override {
    pop2_stop({});
    settle();
    host_name.reset();
  }

  std::string run(const std::string& line, int expected = 0) {
    EXPECT_EQ(command_parse(main_commands, line, static_cast<session_entry*>(nullptr)), expected) << line;
    return take_output();
  }

  static int clients() {
    return static_cast<int>(
        std::ranges::count_if(proc_list(), [](const process_record* p) { return p->name == "POP Client"; }));
  }

  /// Kicks a fetch and lets it run to its end; what it printed.
  std::string fetch() {
    std::string printed = run("pop kick");
    EXPECT_TRUE(pass_until([] { return clients() == 0; }));
    return printed + take_output();
  }
};

TEST_F(PopFetchTest, FetchesEachMessageAndAcknowledgesItOnceStored) {
  // A kick while a fetch runs starts no second one.
  for (int kicks = 0; kicks < 2; ++kicks)
    EXPECT_EQ(command_parse(main_commands, "pop kick", static_cast<session_entry*>(nullptr)), 0);
  EXPECT_EQ(clients(), 1);
  EXPECT_TRUE(pass_until([] { return clients() == 0; }));
  // These messages bring separators of their own, so none is added.
  EXPECT_EQ(read_file("spool/mail/bob.txt"), crlf(first + second));
  EXPECT_FALSE(file_exists("spool/mail/joe.txt"));
  EXPECT_FALSE(file_exists("spool/mail/mbox.pop"));
  EXPECT_FALSE(file_exists("spool/mail/bob.lck"));
  // One notice for each message, without the bell at quiet 1.
  const std::string notice = "New mail for bob from mailhost <127.0.0.1> at Fri Dec  5 12:00:00 1997\n";
  EXPECT_EQ(take_output(), notice + notice);
  EXPECT_EQ(run("pop userdata joe", 1), "Usage: pop userdata <username> <password>\n");
  EXPECT_EQ(run("pop userdata"), "joe\n");
}

TEST_F(PopFetchTest, AMessageThatCannotBeStoredStaysOnTheServer) {
  // The mail file busy, the temporary file or the mail file impossible to write: nothing is acknowledged.
  write_file("spool/mail/bob.lck", "");
  EXPECT_EQ(fetch(), "Can't open mailbox, new mail in file mbox.pop\n");
  pc::remove_file("/spool/mail/bob.lck");
  EXPECT_EQ(read_file("spool/mail/joe.txt"), crlf(first + second));
  pc::remove_file("/spool/mail/mbox.pop");
  for (const char* in_the_way : {"/spool/mail/mbox.pop", "/spool/mail/bob.txt"}) {
    ASSERT_TRUE(pc::make_directory(in_the_way));
    fetch();
    ASSERT_TRUE(pc::remove_directory(in_the_way));
    EXPECT_EQ(read_file("spool/mail/joe.txt"), crlf(first + second)) << in_the_way;
  }
  EXPECT_FALSE(file_exists("spool/mail/bob.txt"));
  // The next fetch starts afresh, and stores each message once.
  fetch();
  EXPECT_EQ(read_file("spool/mail/bob.txt"), crlf(first + second));
}

TEST_F(PopFetchTest, TheTimerFetchesAndCountsFromTheEndOfEach) {
  run("pop timer 30");
  EXPECT_EQ(run("pop timer"), "POP timer 30/30 s\n");
  pass_ms(29'000);
  EXPECT_TRUE(file_exists("spool/mail/joe.txt"));
  pass_ms(2'000);
  EXPECT_TRUE(pass_until([this] { return !file_exists("spool/mail/joe.txt"); }));
  EXPECT_EQ(read_file("spool/mail/bob.txt"), crlf(first + second));
  // Running again, from the end of the fetch.
  EXPECT_THAT(run("pop timer"), testing::MatchesRegex("POP timer 2[89]/30 s\n"));
  run("pop timer 0");
  EXPECT_EQ(run("pop timer"), "POP timer 0/0 s\n");
}

TEST_F(PopFetchTest, AKickNamesEachMissingSetting) {
  run("pop mailbox \"\"");
  pc::remove_file("/spool/mail/joe.txt");
  EXPECT_EQ(run("pop kick", 1), "Mailbox not set\n");
  EXPECT_EQ(run("pop timer"), "POP timer 0/0 s\n");
}

}  // namespace
}  // namespace mirt
