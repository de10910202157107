/*
 * Drives the sessions, keyboard, recall and status lines with key presses and commands, and judges
 * them by the text on the screen cells and by what reaches a session's input socket. The fixture
 * starts the sessions beside a display process, and its helpers settle after each burst of input,
 * so that the other processes have acted before anything is checked. Many tests press F10 to reach
 * the command session, which makes the session opened before it the context that run_at_console()
 * passes on.
 */
#include "tests/unit/zorv/node_test.h"
#include "zorv/kernel/command/top_level.h"
#include "zorv/kernel/console/display.h"
#include "zorv/kernel/console/history.h"
#include "zorv/kernel/console/keyboard.h"
#include "zorv/kernel/console/status_line.h"
#include "zorv/kernel/socket/stream.h"

namespace zorv {
namespace {

using testing::HasSubstr;
using testing::Not;

/// The sessions and the display run, on a screen of cells. The test keeps its own input and output.
class ConsoleTest : public NodeTest {
 protected:
  ConsoleTest() {
    const Redirection keep(current_process->input, current_process->output);
    sessions_start(true);
    proc_create("display", 250, display_process);
  }

  /// A process that opens a session, runs the body and then waits for an alert.
  static session_entry* open(SessionOptions options = {},
                             const std::function<void(session_entry&)>& body = {}) {
    // The new process writes to this local through a reference, which works because settle() lets
    // it run up to its wait before open() returns. It stays null when no session is to be had.
    session_entry* opened = nullptr;
    proc_create("client", 256, [&opened, options, body] {
      const Session session = session_create("peer", SessionType::telnet, options);
      opened = session.get();
      if (!session) return;
      if (body) body(*session);
      // The Session lives on this process's stack, so the session lasts until the process is
      // alerted or killed.
      proc_wait_event(&session);
    });
    settle();
    return opened;
  }

  /// With the previous session as its context.
  std::string run_at_console(std::string_view line) {
    run_command(line, previous_session());
    settle();
    return take_output();
  }

  static void type(std::string_view keys) {
    for (const char c : keys) console_press_key(static_cast<uint8_t>(c));
    settle();
  }

  static std::string take_queued(int socket) {
    std::string text;
    while (sock_queue_length(socket, Queue::input) > 0) text += static_cast<char>(sock_get_raw_char(socket));
    return text;
  }

  static std::string screen() {
    std::string text;
    int column = 0;
    for (const pc::Cell cell : pc::screen_cells()) {
      text += static_cast<char>(cell.character);
      // At the end of a row the trailing blanks go. In a blank row the search stops at the newline
      // of the row before, or finds nothing in the first row and wraps to 0, so the row becomes an
      // empty line.
      if (++column % pc::screen_size().columns == 0) text.erase(text.find_last_not_of(' ') + 1) += '\n';
    }
    return text;
  }
};

TEST_F(ConsoleTest, EditsLines) {
  // Backspace in an empty line does nothing, and \27 takes the last word with the blanks on both
  // sides. \2 completes "st" to the recalled "status" but leaves "longer than that", which begins
  // no earlier line. \22 shows the line again. Of 256 characters 254 are kept, 255 with the
  // newline.
  const std::pair<std::string, std::string> cases[] = {
      {"\bab\bc\177d\r", "ad"},
      {"one two  \27\r", "one"},
      {"gone\25status\n", "status"},
      {"st\2\r", "status"},
      {"longer than that\2\22\r", "longer than that"},
      {std::string(256, 'x') + "\r", std::string(254, 'x')},
  };
  for (const auto& [keys, line] : cases) {
    type(keys);
    EXPECT_EQ(take_queued(command_session().input), line + "\n");
  }
  EXPECT_THAT(screen(), HasSubstr("\nad\none\nstatus\nstatus\nlonger than that^R\nlonger than that\nxxx"));
}

TEST_F(ConsoleTest, ALineTypedUnseenCannotBeRecalled) {
  open({.split = true})->echo = false;
  type("secret");
  EXPECT_THAT(screen(), Not(HasSubstr("secret")));
  type("\r");
  console_press_key(key::f10);
  // Recall on an empty line would bring back whatever was entered last. A bare newline proves that
  // the unseen line was not stored.
  type("\2\r");
  EXPECT_EQ(take_queued(command_session().input), "\n");
}

TEST_F(ConsoleTest, HistoryIsARingThatGrowsAtTheRecallPosition) {
  run("history -1");
  history_add("forgotten");
  EXPECT_EQ(history_older(), std::nullopt);

  run("history 3");
  for (const char* line : {"a\n", "  \n", " \tb\r\n"}) history_add(line);
  EXPECT_EQ(history_older(), "b");
  // Recall stands at b, so c goes in between b and the older a. Read from the newest, the ring is
  // then c, a, b, which makes b the oldest.
  history_add("c");
  EXPECT_EQ(run("history"), "Max recall 3\n00: c\n01: a\n02: b\n");
  run("history 1");
  // The smaller limit discards nothing by itself. The next line replaces just the oldest, b, so
  // three lines remain although the limit is 1.
  history_add("d");
  EXPECT_EQ(run("history"), "Max recall 1\n00: d\n01: c\n02: a\n");
  EXPECT_EQ(history_newer(), "a");
}

TEST_F(ConsoleTest, FunctionKeysAreSetAndShownInCaretForm) {
  // A doubled caret and a lone one at the end both stand for the caret itself, and both are shown
  // doubled.
  run("fkey 59 ^ma^^^?^");
  EXPECT_EQ(run("fkey 59"), "fkey = ^Ma^^^?^^\n");
  EXPECT_EQ(run("fkey 60"), "fkey 60 has no assigned value.\n");
  EXPECT_EQ(run("fkey 256"), "fkey number out of range.\n");
  EXPECT_EQ(run("fkey 16 x"), "fkey number not found\n");
  const std::string listing = run("fkey");
  EXPECT_THAT(listing, HasSubstr("   up  72 ^[[A                 "));
  EXPECT_THAT(listing, HasSubstr(" AF11 139                       AF12 140                      \n\nusage"));
}

TEST_F(ConsoleTest, AKilledOwnerLeavesNothingOfItsSession) {
  const uint32_t before = heap_available();
  Weak<process_record> helper;
  const Weak<session_entry> session = open({}, [&](session_entry& own) {
    helper = own.helper = proc_create("helper", 256, [] { sock_get_char(current_process->input); });
    own.network = sock_create(Family::local, SocketKind::stream);
  });
  console_press_key(key::f10);
  console_press_key(key::f1);
  type("half a line");
  ASSERT_EQ(&displayed_session(), session);

  // Unwinding the owner destroys the Session on its stack, and with it must go the helper, the
  // network socket and the half-typed line. The display falls back to the command session.
  proc_kill(session->owner);
  settle();
  EXPECT_FALSE(session || helper);
  EXPECT_THAT(screen(), HasSubstr("Ses:\nBBS:\n0 Command:\n\n"));
  EXPECT_EQ(heap_available(), before);
}

TEST_F(ConsoleTest, EightSessionsFitBesideCommandAndTrace) {
  for (unsigned number = 1; number <= 8; ++number) ASSERT_EQ(open({.hidden = true})->number, number);
  EXPECT_EQ(open(), nullptr);
  EXPECT_EQ(&displayed_session(), &command_session());
  // Each word would pass for an active session if it were read carelessly: by its first digit,
  // without its tail, or cut to 32 bits, where 4294967297 becomes 1.
  for (const std::string word : {"10", "1x", "4294967297"}) {
    EXPECT_EQ(run("session " + word), "Session " + word + " not active\n");
  }
  run("reset 3");
  EXPECT_THAT(screen(), HasSubstr("Ses: 1 2 4 5 6 7 8\n"));
}

TEST_F(ConsoleTest, APausedSessionStopsNeitherTimersNorTheKeyboard) {
  session_entry* const session = open({}, [](session_entry& own) {
    own.flow = true;
    sock_set_flush_char(own.output, no_flush_char);
    for (int n = 1; n <= 1000; ++n) out_printf("line %d\n", n);
  });
  pass_ms(1000);
  EXPECT_THAT(screen(), testing::EndsWith("line 21\n--More--\n"));
  // The pager uses up this key, so it shows 21 more lines and does not land in the session's input
  // line.
  type(" ");
  EXPECT_THAT(screen(), testing::EndsWith("line 42\n--More--\n"));
  EXPECT_EQ(session->line, "");

  console_press_key(key::f10);
  // Nobody reads these lines, yet typing must not wait: 100 lines of 99 characters and a newline
  // make the 10,000 bytes expected.
  for (int n = 0; n < 100; ++n) type(std::string(99, 'x') + "\r");
  EXPECT_EQ(sock_queue_length(command_session().input, Queue::input), 10000);
}

TEST_F(ConsoleTest, RecordsLineEndsAsTheSessionHasThem) {
  session_entry* const session = open();
  console_press_key(key::f10);
  EXPECT_THAT(run_at_console("record no/such/dir"), HasSubstr("Can't open no/such/dir: "));
  run_at_console("record rec");
  run("session 1");
  sock_put_string(session->output, "text\n");
  settle();
  sock_set_mode(session->output, SocketMode::binary);
  sock_put_string(session->output, "raw\rbytes\n");
  settle();
  EXPECT_EQ(read_file("rec"), "text\r\nraw\rbytes\n");
}

TEST_F(ConsoleTest, AnUploadThatIsStoppedOrReplacedRestoresTheSocket) {
  write_file("big", std::string(10000, 'b'));
  write_file("small", "one\r\ntwo\r\n");
  session_entry* const session = open();
  session->network = sock_create(Family::local, SocketKind::stream);
  console_press_key(key::f10);

  // The file is larger than the unread socket takes, so the upload is still under way when the
  // next command replaces it.
  run_at_console("upload big");
  EXPECT_THAT(run("session"), HasSubstr("\n    Upload: big\n"));
  run_at_console("upload big");
  run_at_console("upload stop");
  EXPECT_EQ(run_at_console("upload"), "Uploading off\n");
  EXPECT_EQ(sock_set_flush_char(session->network, '\n'), '\n');

  take_queued(session->network);
  run_at_console("upload small");
  EXPECT_THAT(take_queued(session->network), testing::EndsWith("one\ntwo\n"));
}

TEST_F(ConsoleTest, StatusLinesShowCountsAndAsManyUsersAsFit) {
  status_counts.new_mail = 1;
  const Counted first(status_counts.smtp), second(status_counts.smtp), third(status_counts.mailbox);
  // After "BBS: #dl1abc", 12 characters, the second name would need at least 82. The list ends
  // there, even though " late" would still fit.
  status_mailbox_users = [] { return std::vector<std::string>{"#dl1abc", std::string(70, 'x'), " late"}; };
  pass_ms(600);
  EXPECT_THAT(screen(),
              testing::ContainsRegex("^MAIL 12:00 [0-9]+/[0-9]+ BBS=1 SMTP=2 Ses:\nBBS: #dl1abc\n"));
  EXPECT_TRUE(pc::screen_cells()[0].attribute & pc::attribute_blink);
}

}  // namespace
}  // namespace zorv
