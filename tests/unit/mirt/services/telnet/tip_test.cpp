#include <string>

#include "mirt/kernel/command/top_level.h"
#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/iface/dispatch.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/kiss/framing.h"
#include "mirt/net/serial/asy.h"
#include "mirt/services/telnet/commands.h"
#include "platform/wiring.h"
#include "tests/unit/mirt/kernel/console/console_test.h"
#include "tests/unit/pty.h"

namespace mirt {
namespace {

using namespace std::string_literals;

/// `tip` on a KISS line whose far end is a pseudo-terminal that the test plays.
class TipTest : public ConsoleTest {
 protected:
  TipTest() {
    start_up_flag = false;
    pc::wire_uarts();
    proc_create("network", 4096, network_process);
    run("ax25 mycall n0aaa");
    run("attach asy 3f8 4 ax25 ax0 2048 256 9600");
    ax0 = find_iface_by_name("ax0");
  }
  ~TipTest() override { iface_detach_all(); }

  static void run(const std::string& line) {
    command_parse(main_commands, line, static_cast<session_entry*>(nullptr));
    settle();
  }

  /// Runs `tip` as the console does, in a process of its own.
  static Weak<process_record> tip(const std::string& name) {
    const Weak<process_record> process = proc_create("tip", 1024, [name] {
      const std::vector<std::string> words{"tip", name};
      tip_command(words);
    });
    settle();
    return process;
  }

  std::string on_line() {
    pass_ms(200);
    return far.read();
  }

  Pty far{"PC_UART_3F8"};
  iface* ax0 = nullptr;
};

TEST_F(TipTest, TheLineBecomesATerminalUntilResetAndThenCarriesFramesAgain) {
  const Weak<process_record> process = tip("ax0");
  ASSERT_EQ(current_session->type, SessionType::tip);
  session_entry* const session = current_session;
  EXPECT_EQ(process->name, "ax0 tip in");
  EXPECT_EQ(ax0->raw_output(*ax0, buf_from_data(bytes_of("lost"))), 0);
  EXPECT_EQ(on_line(), "") << "frames to send are dropped meanwhile";

  far.write("\xC1T\xA0OK\r\n"s);
  pass_ms(200);
  EXPECT_THAT(screen_text(), testing::HasSubstr("AT OK\n"));
  press("atz\r");
  press("\n");
  EXPECT_EQ(on_line(), "atz\r\r");

  run("reset " + std::to_string(session_number(*session)));
  EXPECT_THAT(screen_text(), testing::HasSubstr("Hit enter to continue"));
  press("\r");
  EXPECT_FALSE(process);
  EXPECT_EQ(session->type, SessionType::free);

  ax0->raw_output(*ax0, buf_from_data(bytes_of("sent")));
  EXPECT_EQ(on_line(), "\xC0\x00sent\xC0"s);
  const uint32_t before = ax0->frames_received;
  far.write("\xC0\x00heard\xC0"s);
  pass_ms(200);
  EXPECT_EQ(ax0->frames_received, before + 1);
}

TEST_F(TipTest, OnlyASerialLineWithoutATipMayBeOne) {
  const Weak<process_record> first = tip("ax0");
  const session_entry* const session = current_session;
  for (const auto& [name, message] : {std::pair{"ax0", "tip or dialer session already active on ax0\n"},
                                      std::pair{"ax9", "Interface ax9 unknown\n"},
                                      std::pair{"loopback", "Interface loopback not AX25\n"}}) {
    const Socket said = Socket::adopt(sock_create(sock_family::local, sock_kind::stream));
    {
      const Redirection to(current_process->input, said);
      const std::vector<std::string> words{"tip", name};
      EXPECT_EQ(tip_command(words), 1);
      out_flush();
    }
    Packet text;
    sock_recv_buffer(said, &text);
    EXPECT_EQ(buf_to_text(text), message);
  }
  EXPECT_EQ(current_session, session);
  run("reset " + std::to_string(session_number(*session)));
  press("\r");
  EXPECT_FALSE(first);
}

TEST_F(TipTest, ALineDetachedDuringTheSessionIsLeftAlone) {
  const Weak<process_record> process = tip("ax0");
  session_entry* const session = current_session;
  run("detach ax0");
  ax0 = nullptr;
  press("x");
  settle();
  run("reset " + std::to_string(session_number(*session)));
  press("\r");
  EXPECT_FALSE(process);
  EXPECT_EQ(session->type, SessionType::free);
}

}  // namespace
}  // namespace mirt
