/*
 * Draws the status line and compares the text and colours of its two rows with what the sessions,
 * heap, clock and connection should produce. The first fixture uses the standing console and its
 * clients; the second puts a TCP connection that is still opening behind a session. Nothing is
 * redrawn by the tests' own changes, so status_line_draw() is called after each change and before
 * the cells are read.
 */
#include "mirt/kernel/console/status_line.h"

#include <string>

#include "mirt/kernel/command/top_level.h"
#include "mirt/kernel/core/heap.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/ax25/ax25.h"
#include "platform/drive.h"
#include "platform/screen.h"
#include "tests/unit/mirt/kernel/console/console_test.h"
#include "tests/unit/mirt/net/tcp/tcp_fixture.h"

namespace mirt {
namespace {

const std::string bar = "\xB3";

/// The two rows as one text, and the attribute of each of their cells.
std::string status_text() {
  std::string text;
  // 160 cells are two rows of 80, joined without a break, so a position in the text is also a cell
  // index, provided the cells are counted from the first row.
  for (const pc::Cell cell : pc::screen_cells().first(160)) text += static_cast<char>(cell.character);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}
uint8_t attribute_at(size_t column) { return pc::screen_cells()[column].attribute; }

std::string coreleft() { return strprintf(" Coreleft%7lu", static_cast<unsigned long>(heap_core_left())); }

class StatusLineTest : public ConsoleTest {
 protected:
  std::string run(const std::string& line) {
    EXPECT_EQ(command_parse(main_commands, line, static_cast<session_entry*>(nullptr)), 0) << line;
    return take_output();
  }
};

TEST_F(StatusLineTest, TheStandingSessionsShowMemoryAndWhetherTheOperatorIsThere) {
  const std::string attended = std::string(28, ' ') + "  Attended";
  const std::string memory = coreleft();
  status_line_draw();
  EXPECT_EQ(status_text(), " MIRT  " + memory + bar + "Command " + attended + bar + " " + bar + " 12:00");
  EXPECT_EQ(attribute_at(0), 0x47);
  EXPECT_EQ(attribute_at(7), 0x30);
  // The parts are the 7 cells of " MIRT  ", the memory field, the bar with "Command ", the
  // attendance field and two more cells. With a 16-character memory field this is 7 + 16 + 9 + 38
  // + 2 = 72, the bar in front of the time.
  const size_t clock = 7 + memory.size() + 9 + attended.size() + 2;
  EXPECT_EQ(attribute_at(clock), 0x47);

  // The colon blinks with the seconds; mono has attributes of its own.
  ax25_attended = false;
  run("attribute Mono");
  // One second on, the clock is at an odd second and shows a blank for the colon.
  pass_ms(1000);
  status_line_draw();
  EXPECT_NE(status_text().find(bar + "Command " + std::string(28, ' ') + "Unattended" + bar),
            std::string::npos);
  EXPECT_TRUE(status_text().ends_with(" 12 00"));
  EXPECT_EQ(attribute_at(0), 0x7F);
  EXPECT_EQ(attribute_at(7), 0x70);
  run("attribute mono");
  EXPECT_EQ(screen_attributes.alarm, 0x8F);
  run("attribute color");
  EXPECT_EQ(screen_attributes.alarm, 0xCE);
}

TEST_F(StatusLineTest, MemoryBelowTwiceTheThresholdIsAPanic) {
  session_entry* const client = session_create("far.host", SessionType::telnet, false, true);
  ASSERT_TRUE(client);
  status_line_draw();
  EXPECT_TRUE(status_text().starts_with(" MIRT   far.host       " + bar + "Telnet  "));

  // Twice this threshold is about four thirds of the free memory, so the limit is passed: with
  // 300000 bytes left it is 200000, and 400000 exceeds what is left. The memory field then takes
  // the place of the host name.
  heap_settings.threshold = heap_core_left() * 2 / 3;
  status_line_draw();
  EXPECT_TRUE(status_text().starts_with(" PANIC " + coreleft() + bar + "Telnet  ")) << status_text();
  EXPECT_EQ(attribute_at(0), 0xCE);
}

TEST_F(StatusLineTest, TheSessionListNumbersTheClientsAndMarksTheirActivity) {
  session_entry* const alpha = session_create("alpha", SessionType::telnet, false, false);
  session_entry* const beta = session_create("beta", SessionType::ping, false, false);
  session_entry* const gamma = session_create("gamma", SessionType::finger, false, false);
  ASSERT_TRUE(alpha && beta && gamma);
  // Leaves a gap at number 2, so the list below must go from 1 to 3 without renumbering.
  session_free(beta);
  gamma->record = pc::open("gamma.rec", "w");
  // alpha is not on screen, so its output stays unread, and that gives its entry a different
  // colour from gamma's.
  sock_put_string(alpha->output, "news for alpha\n");
  sock_flush(alpha->output);

  status_line_draw();
  const std::string text = status_text();
  const size_t list = text.find(" 1:alpha ");
  ASSERT_NE(list, std::string::npos) << text;
  EXPECT_EQ(text.substr(list), " 1:alpha  3:R:gamma");
  EXPECT_EQ(attribute_at(list), 0x1E);
  // " 1:alpha " is 9 characters long, so this is the first cell of gamma's entry.
  EXPECT_EQ(attribute_at(list + 9), 0x71);

  // A recording session shows R on odd seconds, an uploading one U on even ones.
  session_show(gamma);
  settle();
  pass_ms(1000);
  status_line_draw();
  EXPECT_NE(status_text().find("ttended" + bar + "R" + bar), std::string::npos) << status_text();
}

/// A client session whose connection is a TCP socket on its way to the host on "a".
class StatusLineTcpTest : public TcpTest {
 protected:
  StatusLineTcpTest() {
    connection = sock_create(sock_family::internet, sock_kind::stream);
    // A blocking connect would hold up the test, as no answer to the SYN is supplied here.
    sock_set_noblock(connection, true);
    const socket_address to{.family = sock_family::internet, .port = host_port, .address = host_a};
    sock_connect(connection, &to, 16);  // the length of an internet name
    settle();
    session = session_create("host.a", SessionType::telnet, false, true);
    // The session's handle takes over one reference; this extra one leaves the test a reference of
    // its own to the connection.
    sock_add_ref(connection);
    session->network = Socket::adopt(connection);
  }
  int connection = -1;
  session_entry* session = nullptr;
};

TEST_F(StatusLineTcpTest, ATcpConnectionShowsItsQueueAndTimer) {
  status_line_draw();
  const std::string text = status_text();
  // The single unit in the transmit queue is the SYN, which takes up one sequence number and is
  // not yet acknowledged. No retransmission has happened, so the backoff is 0.
  EXPECT_NE(text.find(bar + "Telnet  " + bar + "Backoff  0" + bar + "TxQ      1" + bar + "RTT "),
            std::string::npos)
      << text;
  // The retransmission timer of the SYN: seconds left of its length.
  EXPECT_NE(text.find("RTT   5/  5" + bar + "   " + bar + " "), std::string::npos) << text;

  // An FTP session in a transfer shows the data connection's bytes instead.
  session->type = SessionType::ftp;
  // The same socket serves as data connection; nothing has been transferred on it, so both byte
  // counts are 0.
  session->client_data_socket = connection;
  status_line_draw();
  EXPECT_NE(status_text().find(bar + "FTP-DATA" + bar + "Rx       0" + bar + "Tx       0" + bar + "RTT "),
            std::string::npos)
      << status_text();
}

}  // namespace
}  // namespace mirt
