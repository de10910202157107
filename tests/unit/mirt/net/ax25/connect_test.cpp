/*
 * Types connect commands at a simulated console while the test plays the far station on ax0. A
 * command opens a session and sends a SABM; the test answers with frames through receive() and
 * reads what the user would see from screen_text(). A closed or failed session stays on the screen
 * until Enter is pressed, which frees it.
 */
#include "mirt/kernel/command/top_level.h"
#include "tests/unit/mirt/kernel/console/console_test.h"
#include "tests/unit/mirt/net/ax25/ax25_fixture.h"

namespace mirt {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

constexpr uint8_t sabm = ax25_control_byte(Ax25Type::sabm, true);
constexpr uint8_t disc = ax25_control_byte(Ax25Type::disc, true);
constexpr uint8_t ua = ax25_control_byte(Ax25Type::ua, true);

/// The console's `connect`, to a station that the test plays on ax0.
class ConnectTest : public Ax25TestOn<ConsoleTest> {
 protected:
  // With T2 at 0 a received frame is acknowledged at once, not after a delay, so receive() can
  // return the RR.
  ConnectTest() { ax0.ax25->t2 = 0; }

  // Lets the started processes run before returning, so that the SABM and the new session can be
  // checked at once. The result is the parser's, not that of connect itself.
  int run(const std::string& line) {
    const int result = command_parse(main_commands, line, static_cast<session_entry*>(nullptr));
    settle();
    return result;
  }
};

TEST_F(ConnectTest, SessionWithDigipeatersCarriesTextBothWaysAndTeachesTheRoute) {
  EXPECT_EQ(run("connect ax0 a v x y"), 0);
  EXPECT_THAT(take(), ElementsAre("MIRT>A,X,Y SABM c+"));
  session_entry* const session = current_session;
  ASSERT_NE(session, command_session);
  EXPECT_EQ(session->name, "A");
  EXPECT_EQ(session->type, SessionType::ax25);
  EXPECT_TRUE(session->split);

  // The answer crosses the digipeaters in the reverse order, so Y comes before X; the star marks
  // one that has repeated the frame.
  EXPECT_THAT(receive({"A>MIRT,Y*,X*", ua, 'r'}), IsEmpty());
  EXPECT_THAT(screen_text(), HasSubstr("AX25 session connected to A"));
  EXPECT_THAT(receive({"A>MIRT,Y*,X*", 0x00, 'c', ax25_pid::text, "hello\r"}),
              ElementsAre("MIRT>A,X,Y RR1 r"));
  pass_ms(500);
  EXPECT_THAT(screen_text(), HasSubstr("hello"));
  press("hi\r");
  EXPECT_THAT(pass(5000), ElementsAre("MIRT>A,X,Y I01 c hi\r"));

  EXPECT_THAT(receive({"A>MIRT,Y*,X*", disc}), ElementsAre("MIRT>A,X,Y DM r+"));
  pass_ms(500);
  EXPECT_THAT(screen_text(), HasSubstr("AX25 session closed: "));
  press("\r");
  EXPECT_EQ(session->type, SessionType::free);

  // The path was learned: without an interface or digipeaters the next link takes it again.
  EXPECT_EQ(run("c a"), 0);
  EXPECT_THAT(take(), ElementsAre("MIRT>A,X,Y SABM c+"));
}

TEST_F(ConnectTest, BadArgumentsOpenNoSession) {
  const struct {
    const char* line;
    const char* message;
  } cases[] = {
      {"connect loopback a", "Interface loopback not AX25\n"},
      {"connect ax0 a 1 2 3 4 5 6 7 8 9", "Max 8 digis\n"},
      {"connect ax0 a via b-16", "Invalid call b-16\n"},
      {"connect ax0 via", "Missing call\n"},
      {"connect a", "No specified iface\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.line), 0) << c.line;  // the command runs as a process of its own
    EXPECT_THAT(screen_text(), HasSubstr(c.message)) << c.line;
    EXPECT_EQ(current_session, command_session) << c.line;
    EXPECT_THAT(take(), IsEmpty()) << c.line;
  }
}

TEST_F(ConnectTest, AStationThatNeverAnswersEndsTheSession) {
  EXPECT_EQ(run("connect ax0 b"), 0);
  session_entry* const session = current_session;
  ASSERT_NE(session, command_session);
  // The SABM repeats run out in simulated time; 20 minutes is the ceiling for the wait, not the
  // expected moment.
  EXPECT_TRUE(
      pass_until([] { return screen_text().find("AX25 session failed") != std::string::npos; }, 20 * 60'000));
  press("\r");
  EXPECT_EQ(session->type, SessionType::free);
}

}  // namespace
}  // namespace mirt
