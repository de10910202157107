/*
 * Runs the finger listener on loopback TCP and compares its replies with files the fixture writes,
 * some of them outside the finger directory. Each query opens its own connection, sends one line
 * and reads until the server closes.
 */
#include "mirt/services/finger/finger.h"
#include "tests/unit/mirt/services/mailbox/mailbox_test.h"

namespace mirt {
namespace {

class FingerTest : public ServerTest {
 protected:
  static constexpr uint16_t port = 7979;

  FingerTest() {
    write_file("finger/alice", "Alice, at the key\n");
    write_file("finger/bob", "Bob\n");
    // Shares its first letters with "finger", so comparing path prefixes alone would let it
    // through.
    write_file("fingerx/y", "beside\n");
    write_file("secret", "root's\n");
    start(finger_start, {"finger", std::to_string(port)});
  }

  std::string query(const std::string& line) {
    const Socket s = call(port);
    send(s, line);
    std::string answer = read_until(s, "");
    std::erase(answer, '\r');
    return answer;
  }
};

TEST_F(FingerTest, EachQueryIsAnsweredFromTheDirectoryAndNothingBesideIt) {
  const struct {
    std::string line;
    std::string answer;
  } cases[] = {
      {"alice\r\n", "Alice, at the key\n"},
      {"nobody\r\n", "Unknown user 'nobody'\n"},
      {"../secret\r\n", "Invalid user name\n"},
      {"../fingerx/y\r\n", "Invalid user name\n"},
      {"/secret\r\n", "Invalid user name\n"},
      {"\r\n", "Known users on this system:\nalice\nbob\n"},
      {"alice" + std::string(100, 'x') + "\r\n", "Unknown user 'alice" + std::string(74, 'x') + "'\n"},
  };
  // The last name is cut to 79 characters: 5 of "alice" and 74 of the x's.
  for (const auto& c : cases) EXPECT_EQ(query(c.line), c.answer) << c.line;
}

TEST_F(FingerTest, StopEndsTheListener) {
  EXPECT_EQ(finger_stop({}), 0);
  // Lets the old listener finish before the port is bound again.
  settle();
  start(finger_start, {"finger", std::to_string(port)});
  EXPECT_EQ(query("bob\n"), "Bob\n");
}

}  // namespace
}  // namespace mirt
