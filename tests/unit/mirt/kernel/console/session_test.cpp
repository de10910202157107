/*
 * Exercises the session table, switching between sessions, the pager and the session commands on a
 * simulated screen. Clients run as processes of their own that create a session and then wait,
 * while the test acts as command interpreter and operator. Most checks compare current_session and
 * previous_session with what the screen shows, because function keys, freeing a session and
 * commands without a number all depend on that pair. Settling after a step lets the client,
 * keyboard and display processes catch up.
 */
#include <string>
#include <vector>

#include "mirt/kernel/console/commands.h"
#include "mirt/kernel/console/display.h"
#include "mirt/kernel/socket/socket.h"
#include "tests/unit/mirt/kernel/console/console_test.h"

namespace mirt {
namespace {

using testing::HasSubstr;
using testing::Not;

// Scan codes for press_scan: F1 and F2 pick clients by number, F9 toggles Trace and F10 returns to
// the command session.
constexpr uint8_t f1 = 59;
constexpr uint8_t f2 = 60;
constexpr uint8_t f9 = 67;
constexpr uint8_t f10 = 68;

class SessionTest : public ConsoleTest {
 protected:
  /// A client session as a client makes it, with its own process; the test's sockets stay its own.
  session_entry* client(const char* name, SessionType type = SessionType::telnet, bool make_current = true) {
    session_entry* session = nullptr;
    // A separate process keeps session_create from replacing the test's own sockets. The lambda
    // writes to a local by reference, which is sound because settle() runs it as far as its
    // endless wait before this method returns; after that it touches nothing here. When the table
    // is full, the result is a null pointer.
    proc_create("client", 512, [&] {
      session = session_create(name, type, false, make_current);
      const int forever = 0;
      for (;;) proc_wait_event(&forever);
    });
    settle();
    return session;
  }

  /// Runs a command as the command loop does, with the previous session as context.
  int command(int (*handler)(Args, session_entry*), std::vector<std::string> words) {
    // Commands without a session number act on this context, so a test must first leave the
    // session it means, for example with F10.
    const int result = handler(words, previous_session);
    settle();
    return result;
  }

  static void show(const session_entry& session, std::string_view text) {
    sock_put_string(session.output, text);
    // Without the flush, text could stay in the socket's buffer and the display process would have
    // nothing to draw.
    sock_flush(session.output);
    settle();
  }
};

TEST_F(SessionTest, FunctionKeysSwitchAndEachSessionComesBackAsItWas) {
  show(*command_session, "at the prompt\n");
  session_entry* const first = client("first");
  // Created without becoming current, so the first client stays on screen.
  session_entry* const second = client("second", SessionType::telnet, false);
  ASSERT_TRUE(first && second);
  show(*first, "first's text\n");
  EXPECT_EQ(screen_text(), "first's text\n");

  press_scan(f10);
  EXPECT_EQ(current_session, command_session);
  EXPECT_EQ(previous_session, first);
  EXPECT_EQ(screen_text(), "at the prompt\n");

  press_scan(f2);
  EXPECT_EQ(current_session, second);
  EXPECT_EQ(screen_text(), "");
  press_scan(f1);
  EXPECT_EQ(screen_text(), "first's text\n");

  press_scan(f9);
  EXPECT_EQ(current_session, trace_session);
  // The second F9 goes back to the session that the first one left, and Trace becomes the previous
  // session.
  press_scan(f9);
  EXPECT_EQ(current_session, first);
  EXPECT_EQ(previous_session, trace_session);

  // The escape character goes back to the command session as F10 does, and shows a prompt that is due.
  command_session->prompt_pending = 1;
  press("\x1b");
  EXPECT_EQ(current_session, command_session);
  EXPECT_EQ(previous_session, first);
  EXPECT_EQ(screen_text(), "at the prompt\nnet>\n");
  EXPECT_EQ(command_session->prompt_pending, 0);
}

TEST_F(SessionTest, F9ReturnsToTheCommandSessionWhenTheSessionItLeftHasGone) {
  session_entry* const first = client("first");
  press_scan(f9);
  // The freed client is still the one F9 would return to; the command session has to take its
  // place.
  session_free(first);
  EXPECT_EQ(current_session, trace_session);
  press_scan(f9);
  EXPECT_EQ(current_session, command_session);
}

TEST_F(SessionTest, FreeingTheSessionOnScreenShowsTraceWhenThatWasTheOneBefore) {
  session_entry* const first = client("first");
  session_free(first);
  EXPECT_EQ(current_session, command_session);
  // The row outlives its session, so the pointer can still be read; only its type marks it as
  // unused.
  EXPECT_EQ(first->type, SessionType::free);

  session_entry* const again = client("again");
  // Two presses go to Trace and back, which leaves Trace as the previous session. Freeing the
  // client then shows Trace, whereas the first client had been opened from the command session.
  press_scan(f9);
  press_scan(f9);
  ASSERT_EQ(current_session, again);
  session_free(again);
  EXPECT_EQ(current_session, trace_session);
}

TEST_F(SessionTest, TheTableHoldsSixClientsAndNumbersNameRowsInUse) {
  std::vector<session_entry*> clients;
  for (int i = 0; i < 6; ++i) clients.push_back(client("c", SessionType::telnet, false));
  EXPECT_THAT(clients, Not(testing::Contains(nullptr)));
  // The six clients fill the table. The failed creation also leaves the current session as it was.
  EXPECT_EQ(client("seventh"), nullptr);

  const std::string zero = "0", six = "6", seven = "7", letters = "abc", empty;
  EXPECT_EQ(session_by_number(&zero), command_session);
  EXPECT_EQ(session_by_number(&six), clients.back());
  for (const std::string* none : {&seven, &letters, &empty})
    EXPECT_EQ(session_by_number(none), nullptr) << *none;
  // A null pointer means that no number was given and selects the previous session, unlike text
  // that names no row.
  EXPECT_EQ(session_by_number(nullptr), previous_session);

  session_free(clients[2]);
  const std::string three = "3";
  // Freeing number 3 leaves a gap; the number is not passed on to a later client.
  EXPECT_EQ(session_by_number(&three), nullptr);
  EXPECT_EQ(command(session_command, {"session", "3"}), -1);
  EXPECT_THAT(take_output(), testing::IsEmpty());  // the command session's output went to the screen
  EXPECT_THAT(screen_text(), HasSubstr("Invalid session"));
}

TEST_F(SessionTest, TheSessionsOwnerAndTheRowHoldTheirOwnReferences) {
  // The owner's sockets from before stay open while the session lives.
  const int connection = sock_create(sock_family::local, sock_kind::stream);
  session_entry* first = nullptr;
  proc_create("client", 512, [&] {
    // Hands the test's reference to the process, so the number alone does not keep the socket
    // open. Creating the session replaces the process's output, and the lookup below shows that
    // the old one is kept until the session is freed.
    current_process->output = Socket::adopt(connection);
    first = session_create("first", SessionType::telnet, false, true);
    const int forever = 0;
    for (;;) proc_wait_event(&forever);
  });
  settle();
  ASSERT_NE(first, nullptr);
  EXPECT_NE(sock_lookup(connection), nullptr);
  // The number is noted now because freeing the session gives up the row's reference.
  const int output = first->output;
  session_free(first);
  EXPECT_EQ(sock_lookup(connection), nullptr);
  // The client still holds its output, so the number is not given to anyone else meanwhile.
  EXPECT_NE(sock_lookup(output), nullptr);
  EXPECT_NE(sock_create(sock_family::local, sock_kind::stream), output);
}

TEST_F(SessionTest, AfterAClientHasFreedItsSessionAndEndedTheDisplayServesTheOneOnScreen) {
  proc_create("more", 768, [] {
    session_entry* const session = session_create("file", SessionType::more, false, true);
    out_put_string("the file\n");
    wait_for_enter();
    session_free(session);
  });
  settle();
  EXPECT_EQ(screen_text(), "the file\nHit enter to continue\n");
  // Enter ends the wait, and the process then frees the session on screen and returns. The display
  // must carry on with the command session although the client it served is gone.
  press("\r");
  show(*command_session, "at the prompt\n");
  pass_ms(100);
  EXPECT_EQ(screen_text(), "at the prompt\n");
}

TEST_F(SessionTest, PagerStopsAtMoreAndAKeyOnlyReleasesIt) {
  std::string text;
  for (int line = 1; line <= 30; ++line) text += "line " + std::to_string(line) + "\n";
  show(*command_session, text);
  // Two of the 25 rows belong to the status line and the last one to the prompt, leaving 22 for
  // text: rows 2 to 23.
  EXPECT_EQ(screen_row(23), "line 22");
  EXPECT_EQ(screen_row(24), "--More--");

  // The pipe fills up behind the pause, and the timer's flush of what is left does not wait for room.
  {
    // A waiting write would hang here: the display makes no room until a key is pressed, and only
    // this test presses keys.
    const NoWait behind_the_pause;
    sock_put_string(command_session->output, std::string(3000, '.') + "\nunfinished");
  }
  pass_ms(200);
  EXPECT_EQ(screen_row(24), "--More--");
  press("q");
  // The key that releases the pause is used up by it and does not reach the command session.
  EXPECT_EQ(typed(*command_session), "");
  // 3000 dots are 37 full rows of 80 and a last one of 40, which stands just above the unfinished
  // line.
  EXPECT_EQ(screen_row(23), std::string(3000 % 80, '.'));
  EXPECT_EQ(screen_row(24), "unfinished");
}

TEST_F(SessionTest, SwitchingAwayFromAPausedSessionServesTheOtherOne) {
  std::string text;
  for (int line = 1; line <= 30; ++line) text += "line " + std::to_string(line) + "\n";
  show(*command_session, text);
  // The command session is still at its --More-- here, and the display must leave it without a
  // key.
  session_entry* const first = client("first");
  show(*first, "shown at once\n");
  EXPECT_EQ(screen_text(), "shown at once\n");
}

TEST_F(SessionTest, SessionListing) {
  session_entry* const first = client("wa7ufo");
  press_scan(f10);
  EXPECT_EQ(command(session_command, {"session"}), 0);
  // The client has no network socket, hence the -1 in the socket column and the state Limbo!.
  EXPECT_THAT(screen_text(), HasSubstr(" #  S#  Type     Rcv-Q Snd-Q State        Remote socket\n"
                                       "*1  -1  Telnet       0     0 Limbo!       wa7ufo\n"));
  EXPECT_EQ(command(session_command, {"session", "1"}), 0);
  EXPECT_EQ(current_session, first);
}

TEST_F(SessionTest, CloseAndResetActOnTheSessionLeftByTheEscapeKey) {
  session_entry* const first = client("first");
  first->network = Socket::adopt(sock_create(sock_family::local, sock_kind::stream));
  press_scan(f10);
  EXPECT_EQ(command(close_command, {"close"}), 0);
  // The number names the session explicitly, while the close before it relied on the previous
  // session.
  EXPECT_EQ(command(reset_command, {"reset", "1"}), 0);
  previous_session = nullptr;
  // With neither a number nor a previous session there is nothing to act on, so the command fails.
  EXPECT_EQ(command(kick_command, {"kick"}), -1);
}

TEST_F(SessionTest, RecordWritesWhatIsShownWithoutCarriageReturns) {
  session_entry* const first = client("first");
  press_scan(f10);
  EXPECT_EQ(command(record_command, {"record", "1", "first.log"}), 0);
  EXPECT_THAT(screen_text(), HasSubstr("Recording into first.log"));
  // F1 makes the command session the previous one, so `off` below has to name session 1.
  press_scan(f1);
  show(*first, "one\ntwo\n");
  EXPECT_EQ(command(record_command, {"record", "1", "off"}), 0);
  // Each line end shown arrives in the file as CR LF, and the announcement of the recording is not
  // part of it.
  EXPECT_EQ(read_file("first.log"), "one\r\ntwo\r\n");
}

TEST_F(SessionTest, UploadSendsAFileAndStoppingItRestoresTheFlushCharacter) {
  session_entry* const first = client("first");
  const int network = sock_create(sock_family::local, sock_kind::stream);
  // The session takes over the reference; the plain number is kept to inspect what the upload
  // queued.
  first->network = Socket::adopt(network);
  press_scan(f10);
  write_file("small.txt", "one\r\ntwo\r\n");
  EXPECT_EQ(command(upload_command, {"upload", "small.txt"}), 0);
  settle();
  Packet sent;
  // The ten bytes of the file become eight, since each CR LF is sent as a single LF.
  ASSERT_EQ(sock_queue_length(network, 0), 8);
  sock_recv_buffer(network, &sent);
  EXPECT_EQ(buf_to_text(sent), "one\ntwo\n");
  // The call returns the character set before, so setting LF also tells whether the upload put it
  // back.
  EXPECT_EQ(sock_set_flush_char(network, '\n'), '\n');

  // Nobody reads, so a longer upload waits for room; a second one stops it, and `off` stops that.
  write_file("big.txt", std::string(5000, 'b'));
  write_file("other.txt", std::string(5000, 'o'));
  EXPECT_EQ(command(upload_command, {"upload", "big.txt"}), 0);
  settle();
  EXPECT_EQ(command(upload_command, {"upload", "other.txt"}), 0);
  settle();
  EXPECT_EQ(command(upload_command, {"upload"}), 0);
  EXPECT_THAT(screen_text(), HasSubstr("Uploading other.txt"));
  EXPECT_EQ(command(upload_command, {"upload", "off"}), 0);
  // Stopping an upload that is still waiting for room must restore the character just as finishing
  // one does.
  EXPECT_EQ(sock_set_flush_char(network, '\n'), '\n');
  EXPECT_EQ(command(upload_command, {"upload"}), 0);
  EXPECT_THAT(screen_text(), HasSubstr("Uploading off"));
}

}  // namespace
}  // namespace mirt
