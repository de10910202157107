/*
 * Runs attach, detach and status commands as an operator would type them, through the main command
 * table, and checks their messages and the records they make. The constructor wires the UARTs and
 * starts the network process, with the far end of the line at 3F8 in the test's hands. Frames are
 * then sent and received through the KISS ports that share this one line. The destructor detaches
 * whatever a test has attached.
 */
#include <string>

#include "mirt/kernel/command/top_level.h"
#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/iface/dispatch.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/ax25/heard.h"
#include "mirt/net/kiss/framing.h"
#include "mirt/net/kiss/kiss.h"
#include "mirt/net/serial/asy.h"
#include "platform/wiring.h"
#include "tests/unit/mirt/kernel_test.h"
#include "tests/unit/pty.h"

namespace mirt {
namespace {

using namespace std::string_literals;

class AttachTest : public KernelTest {
 protected:
  AttachTest() {
    start_up_flag = false;
    pc::wire_uarts();
    proc_create("network", 4096, network_process);
  }
  ~AttachTest() override { iface_detach_all(); }

  std::string run(const std::string& line, int expected = 0) {
    // Checks the result code here, so callers compare only the text; taking the output also
    // empties it for the next command.
    EXPECT_EQ(command_parse(main_commands, line, static_cast<session_entry*>(nullptr)), expected) << line;
    return take_output();
  }

  std::string on_line() {
    pass_ms(200);
    return far.read();
  }

  Pty far{"PC_UART_3F8"};
};

TEST_F(AttachTest, RefusesWhatItCannotAttach) {
  EXPECT_EQ(run("attach asy 3f8 4 ax25 ax0 2048 256 9600", -1), "Mycall not set\n");
  run("ax25 mycall n0aaa");
  EXPECT_EQ(run("ax25 mycall"), "N0AAA\n");
  // This attach succeeds, and the cases below lean on it: ax0 is the name already taken and the
  // line whose port 0 is in use.
  EXPECT_EQ(run("attach asy 3f8 4 ax25 ax0 2048 256 9600"), "");
  // Port numbers are brought into the range 0 to 15 before the check, so -4 becomes 0 and meets
  // the line itself; further down, 20 becomes 15.
  const std::pair<const char*, const char*> cases[] = {
      {"attach asy 2f8 3 ax25 ax0 256 256 9600", "Interface ax0 already exists\n"},
      {"attach asy 2f8 3 nrs nr0 256 256 9600", "Mode nrs unknown for interface nr0\n"},
      {"attach kiss ax9 1 ax1", "Interface ax9 unknown\n"},
      {"attach kiss loopback 1 ax1", "Interface loopback unknown\n"},
      {"attach kiss ax0 1 ax0", "Interface ax0 already exists\n"},
      {"attach kiss ax0 0 ax1", "Port 0 already allocated on iface ax0\n"},
      {"attach kiss ax0 -4 ax1", "Port 0 already allocated on iface ax0\n"},
  };
  for (const auto& [line, message] : cases) EXPECT_EQ(run(line, -1), message);
  EXPECT_EQ(find_iface_by_name("nr0"), nullptr);

  EXPECT_EQ(run("attach kiss ax0 20 ax15"), "");
  EXPECT_EQ(find_iface_by_name("ax15")->kiss_port, 15);
  EXPECT_EQ(run("attach kiss ax0 15 ax16", -1), "Port 15 already allocated on iface ax0\n");
  // ax0 holds one of the five controllers and these four take the rest, so the next attach is
  // refused.
  for (int i = 1; i <= 4; ++i)
    run("attach asy " + std::to_string(i) + "00 5 ax25 a" + std::to_string(i) + " 256 256 9600");
  EXPECT_EQ(run("attach asy 600 5 ax25 a5 256 256 9600", -1), "Max 5 async controllers\n");
}

TEST_F(AttachTest, FramesCrossTheLineInKissAndReachTheirPorts) {
  run("ax25 mycall N0AAA");
  run("attach asy 3f8 4 ax25 ax0 2048 256 9600");
  run("attach kiss ax0 2 ax2");
  iface& ax0 = *find_iface_by_name("ax0");
  iface& ax2 = *find_iface_by_name("ax2");
  EXPECT_EQ(ax0.link_class, LinkClass::ax25);
  ASSERT_NE(ax25_params_of(&ax2), nullptr);
  EXPECT_EQ(ax2.heard_size, heard_default_size);

  EXPECT_EQ(kiss_send_frame(ax2, buf_from_data(bytes_of("a\xC0"))), 0);
  EXPECT_EQ(kiss_send_frame(ax0, buf_from_data(bytes_of("b"))), 0);
  // The literal is split because a hex escape takes in every hex digit after it: "\x20a" would be
  // read as one escape. The s suffix keeps the zero byte.
  EXPECT_EQ(on_line(),
            "\xC0\x20"
            "a\xDB\xDC\xC0\xC0\x00"
            "b\xC0"s);
  EXPECT_EQ(ax0.frames_sent, 2u);
  EXPECT_EQ(ax2.frames_sent, 1u);

  // Received frames are counted on the line, whatever their port, and a TNC's own frames are dropped.
  far.write("\xC0\x20junk\xC0\xC0\x21x\xC0\xC0\x70y\xC0"s);
  pass_ms(200);
  EXPECT_EQ(ax0.frames_received, 3u);
  EXPECT_EQ(ax2.frames_received, 0u);
  EXPECT_NE(run("asystat").find("ax0: [NS16550A] [trigger 0xc0] 9600 bps\n"), std::string::npos);

  // The line takes its ports with it; a new attach on the slot starts clean.
  const Weak<iface> port = &ax2;
  run("detach ax0");
  EXPECT_FALSE(port);
  EXPECT_EQ(slip_devices[0].interface, nullptr);
  EXPECT_EQ(asy_ports[0].interface, nullptr);
  // The slot is free again, so this attach gets slot 0; the final c turns on CTS flow control.
  run("attach asy 3f8 4 ax25 ax1 2048 256 9600 c");
  EXPECT_TRUE(asy_ports[0].cts_flow);
  EXPECT_EQ(slip_devices[0].kiss_port_slots[2], nullptr);
}

}  // namespace
}  // namespace mirt
