/*
 * Checks KISS framing over SLIP on slot 1 without a serial port. The fixture ties two interfaces
 * to the slot's record, and the record's send hook turns each framed packet into text and adds it
 * to a shared list. Outgoing tests call the KISS senders and read that list; incoming tests push
 * bytes singly through the slot's decoder and gather the frames it completes. The decoder's state
 * lives in the slot, so it carries over between decode calls of one test.
 */
#include <string>
#include <vector>

#include "mirt/kernel/iface/iface.h"
#include "mirt/net/kiss/framing.h"
#include "mirt/net/kiss/kiss.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

using namespace std::string_literals;

using testing::ElementsAre;

/// A line in slot 1, whose framed output is kept here instead of going to a port.
class SlipTest : public KernelTest {
 protected:
  SlipTest() {
    line.name = "ax0";
    line.framing_slot = 1;
    port3.name = "ax3";
    port3.framing_slot = 1;
    port3.kiss_port = 3;
    slip_device& device = slip_devices[1];
    device.interface = &line;
    device.kiss_port_slots[0] = &line;
    device.kiss_port_slots[3] = &port3;
    // The hook captures nothing, so the list it fills is a static member; it outlives a test and
    // is emptied below for the next one.
    device.send = [](int, Packet packet) {
      sent.push_back(buf_to_text(packet));
      return 0;
    };
    sent.clear();
  }
  // The records are not attached, so the slot is emptied rather than released.
  ~SlipTest() override { slip_devices[1] = {}; }

  std::vector<std::string> decode(std::string_view bytes) {
    std::vector<std::string> frames;
    for (const uint8_t byte : bytes_of(bytes)) {
      if (const Packet frame = slip_byte_decode(1, byte)) frames.push_back(buf_to_text(frame));
    }
    return frames;
  }

  iface line;
  iface port3;
  static inline std::vector<std::string> sent;
};

TEST_F(SlipTest, EscapesBothSpecialBytesBetweenTwoFends) {
  Packet packet = buf_from_data(bytes_of("x\xC0"));
  // The second special byte opens a second buffer, so escaping has to carry on across the buffer
  // boundary.
  buf_append(packet, buf_from_data(bytes_of("\xDBy")));
  EXPECT_EQ(buf_to_text(slip_frame_encode(std::move(packet))), "\xC0x\xDB\xDC\xDB\xDDy\xC0");
  EXPECT_THAT(decode("\xC0\xC0x\xDB\xDC\xDB\xDDy\xC0"), ElementsAre("x\xC0\xDBy"));
}

TEST_F(SlipTest, ABadEscapeIsCountedAndKeptAndTheEscapeOutlivesAFend) {
  EXPECT_THAT(decode("\xDB\x41\xC0"), ElementsAre("A"));
  EXPECT_EQ(slip_devices[1].bad_escapes, 1);
  // The FEND ends "ab" while the escape is still pending, so the DC after it is read as an escaped
  // C0.
  EXPECT_THAT(decode("ab\xDB\xC0\xDC\xC0"), ElementsAre("ab", "\xC0"));
}

TEST_F(SlipTest, AFrameTooLongIsDroppedUpToTheNextFend) {
  const std::string longest(65535, 'x');
  EXPECT_TRUE(decode(longest + "\xC0") == std::vector{longest});
  // The dropped frame's tail, "more", must not come out as a frame of its own.
  EXPECT_THAT(decode(longest + "more\xC0next\xC0"), ElementsAre("next"));
  // A frame of many buffers comes out whole.
  const std::string long_one(250, 'y');
  EXPECT_TRUE(decode(long_one + "\xC0") == std::vector{long_one});
}

TEST_F(SlipTest, FramesGoOutWithTheirPortsTypeByteAndAreCountedOnce) {
  EXPECT_EQ(kiss_send_frame(line, buf_from_data(bytes_of("\xC0z"))), 0);
  EXPECT_EQ(kiss_send_frame(port3, buf_from_data(bytes_of("w"))), 0);
  // The type byte holds the port in its high half: port 3 gives 0x30. The s suffix keeps the zero
  // byte, which would otherwise end the literal.
  EXPECT_THAT(sent, ElementsAre("\xC0\x00\xDB\xDCz\xC0"s, "\xC0\x30w\xC0"));
  EXPECT_EQ(line.frames_sent, 2u);
  EXPECT_EQ(port3.frames_sent, 1u);

  iface stranger;
  stranger.framing_slot = 1;
  EXPECT_EQ(kiss_send_frame(stranger, buf_from_data(bytes_of("w"))), -1);
  EXPECT_EQ(sent.size(), 2u);
}

TEST_F(SlipTest, ParameterFramesCarryThePortUnlessTheyStartWith255) {
  const std::vector<std::string> port_words{"1", "50"};
  const std::vector<std::string> return_word{"255"};
  EXPECT_EQ(kiss_port_control(port3, port_words), 0);
  EXPECT_EQ(kiss_port_control(port3, return_word), 0);
  EXPECT_EQ(kiss_port_control(line, port_words), 0);
  // Port 3 with parameter 1 gives 0x31, and the value 50 is 0x32; 255 goes out alone as FF,
  // without a port.
  EXPECT_THAT(sent, ElementsAre("\xC0\x31\x32\xC0", "\xC0\xFF\xC0", "\xC0\x01\x32\xC0"));
  EXPECT_EQ(port3.frames_sent, 2u);
  EXPECT_EQ(line.frames_sent, 3u);

  EXPECT_EQ(kiss_port_control(port3, {}), -1);
  EXPECT_EQ(take_output(), "Data field missing\n");
}

}  // namespace
}  // namespace mirt
