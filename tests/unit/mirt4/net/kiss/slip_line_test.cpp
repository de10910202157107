/*
 * Attaches a SLIP interface to a UART whose far end is a pseudo-terminal, then checks the bytes a
 * datagram becomes on the line and how the speed is read and set.
 */
#include <string>

#include "mirt/kernel/command/top_level.h"
#include "mirt/kernel/core/clock.h"
#include "mirt/kernel/iface/dispatch.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/net/kiss/framing.h"
#include "mirt/net/serial/asy.h"
#include "platform/wiring.h"
#include "tests/unit/mirt/kernel_test.h"
#include "tests/unit/pty.h"

namespace mirt {
namespace {

using namespace std::string_literals;

class SlipLineTest : public KernelTest {
 protected:
  SlipLineTest() {
    start_up_flag = false;
    // The member far is constructed before this body runs, so the far end exists when the UARTs
    // are wired.
    pc::wire_uarts();
  }
  ~SlipLineTest() override { iface_detach_all(); }

  std::string run(const std::string& line, int expected = 0) {
    EXPECT_EQ(command_parse(main_commands, line, static_cast<session_entry*>(nullptr)), expected) << line;
    return take_output();
  }

  Pty far{"PC_UART_3F8"};
};

TEST_F(SlipLineTest, ASlipLineFramesDatagramsWithoutATypeByteAndSetsItsSpeed) {
  run("ax25 mycall N0AAA");
  EXPECT_EQ(run("attach asy 3f8 4 slip sl0 256 256 9600"), "");
  iface& sl0 = *find_iface_by_name("sl0");
  EXPECT_STREQ(sl0.type->name, "SLIP");
  EXPECT_EQ(slip_devices[0].receive_class, LinkClass::serial_ip);
  EXPECT_EQ(run("attach kiss sl0 1 ax1", -1), "Interface sl0 unknown\n");

  // C0 ends a SLIP frame, so inside the datagram it travels as DB DC. The first byte after the
  // opening C0 is already the datagram's E.
  EXPECT_EQ(sl0.send(buf_from_data(bytes_of("E\xC0z")), sl0, 0, 0, 0, 0, 0), 0);
  pass_ms(200);
  EXPECT_EQ(far.read(),
            "\xC0"
            "E\xDB\xDCz\xC0"s);

  EXPECT_EQ(sl0.parameter(sl0, {}), 0);
  EXPECT_EQ(take_output(), "9600\n");
  // Without arguments parameter() prints the speed, with one it sets it.
  const std::vector<std::string> faster{"38400"};
  EXPECT_EQ(sl0.parameter(sl0, faster), 0);
  EXPECT_EQ(asy_ports[0].speed, 38400u);
}

}  // namespace
}  // namespace mirt
