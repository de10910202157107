/*
 * Exercises the SLIP codec byte by byte and then whole serial ports, which are attached with shell
 * commands while the far end of the line is read and written through a `Pty`. In the port tests
 * bytes written to `far` or `second` reach an interface only as simulated time passes or processes
 * yield, so the helpers wait before they look at replies or counters. Checks rest on three things:
 * the bytes on the line, the frame counters of the interfaces and the text that commands such as
 * `asystat` print.
 */
#include "platform/wiring.h"
#include "tests/unit/pty.h"
#include "tests/unit/zorv/node_test.h"
#include "zorv/kernel/text/text.h"
#include "zorv/net/serial/asy.h"
#include "zorv/net/serial/slip_framing.h"

namespace zorv {
namespace {

using namespace std::string_literals;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

using SlipFraming = NodeTest;

// The decoder carries its state from call to call, so a frame may start in one call and end in a
// later one. A byte that completes no frame yields a packet that tests false and adds nothing.
std::vector<std::string> decode(SlipDecoder& decoder, std::string_view line) {
  std::vector<std::string> frames;
  for (const uint8_t byte : bytes_of(line)) {
    if (const Packet frame = slip_byte_decode(decoder, byte)) frames.push_back(buf_to_text(frame));
  }
  return frames;
}

TEST_F(SlipFraming, StuffsAndUnstuffs) {
  Packet packet = buf_from_data(bytes_of("x\xC0"));
  // The packet is joined from two buffers, with a special byte on either side of the seam. C0
  // inside the data becomes DB DC, DB becomes DB DD, and a bare C0 stands at both ends.
  buf_append(packet, buf_from_data(bytes_of("\xDBy")));
  EXPECT_EQ(buf_to_text(slip_frame_encode(std::move(packet))), "\xC0x\xDB\xDC\xDB\xDDy\xC0");

  SlipDecoder decoder;
  // Two C0 in a row enclose an empty frame, which is not reported.
  EXPECT_THAT(decode(decoder, "\xC0\xC0x\xDB\xDC\xDB\xDDy\xC0"), ElementsAre("x\xC0\xDBy"));
  // DB followed by an ordinary byte is a bad escape: it is counted in `errors`, and the z is kept.
  EXPECT_THAT(decode(decoder, "\xDBz\xC0"), ElementsAre("z"));
  EXPECT_EQ(decoder.errors, 1);
  // A pending escape outlives the end of a frame: C0 after DB still closes "x", and the DC that
  // follows is then read as an escaped C0.
  EXPECT_THAT(decode(decoder, "x\xDB\xC0\xDC\xC0"), ElementsAre("x", "\xC0"));
}

TEST_F(SlipFraming, DiscardsAFrameThatIsTooLongOrHasLostAByte) {
  SlipDecoder decoder;
  const std::string longest(65535, 'x');
  EXPECT_TRUE(decode(decoder, longest + "\xC0") == std::vector{longest});
  // Four bytes over the limit of 65535 cost the whole frame, its tail included, and decoding
  // resumes after the next C0.
  EXPECT_THAT(decode(decoder, longest + "tail\xC0next\xC0"), ElementsAre("next"));

  decode(decoder, std::string(100, 'x'));
  std::vector<HeapBytes> hoard;
  // The falling sizes fill the large gaps first and then the small ones, until not even 50 bytes
  // can be had in the middle of a frame.
  for (const size_t size : {30000, 1000, 50}) {
    while (void* block = heap_malloc(size)) hoard.emplace_back(block);
  }
  decode(decoder, "lost");
  hoard.clear();
  // Memory is back by now, but the frame has a hole in it, so its tail must not be delivered as if
  // it were complete.
  EXPECT_THAT(decode(decoder, "tail\xC0next\xC0"), ElementsAre("next"));
}

class Serial : public NodeTest {
 protected:
  // Members are built before this body runs, so both `Pty` objects exist when the UARTs are wired.
  Serial() {
    pc::wire_uarts();
    run("ax25 mycall N0AAA");
  }

  // A failed ASSERT leaves only this helper, not the test that called it.
  void attach_tnc() { ASSERT_EQ(run("attach asy 3f8 4 ax25 ax0 1024 256 9600"), ""); }

  std::string on_line() {
    pass_ms(100);
    return far.read();
  }

  // Returns the total since the interface was attached, not what this call added. The interface
  // must exist, for the pointer is not checked.
  uint32_t frames_after(const Pty& line, const char* name, std::string_view bytes) {
    line.write(bytes);
    pass_ms(200);
    return find_iface_by_name(name)->frames_received;
  }

  /// A port with a carrier monitor and no link on it, whose line changes end up in `changes`.
  iface& attach_monitored_port() {
    iface& port = attach_test_iface("mon", "None", 0);
    port.ioctl = asy_port_control;
    port.stop = asy_port_stop;
    port.line_change = [](iface&, bool up) { changes.push_back(up); };
    // The `line_change` hook has to be in place before these calls, because the monitor test
    // expects one `true` as soon as this helper returns.
    asy_port_init(port, {.address = "3f8", .irq = "4", .ring_size = 64, .speed = 9600, .monitor = true});
    asy_announce_line(port);
    return port;
  }

  Pty far{"PC_UART_3F8"};
  Pty second{"PC_UART_3E8"};
  // Static, so the hook above needs no capture; the entries therefore also outlive a single test.
  static inline std::vector<bool> changes;
};

TEST_F(Serial, RefusesBadAttaches) {
  attach_tnc();
  run("attach kiss ax0 2 ax2");
  run("attach asy 3e8 4_c slip sl0 256 256 9600");
  // Changing the encapsulation does not turn sl0 into a KISS port: the attach on it below is still
  // refused.
  run("ifconfig sl0 encap ax25");
  const std::pair<const char*, const char*> cases[] = {
      {"attach asy 2f8 3 slip AX0 256 256 9600", "Interface AX0 already exists\n"},
      {"attach asy 2f8 3 nrs nr0 256 256 9600", "Mode NRS unknown for interface nr0\n"},
      {"attach kiss ax9 1 ax1", "Interface ax9 does not exist\n"},
      {"attach kiss loopback 1 ax1", "Multidrop KISS not allowed in interface: loopback\n"},
      {"attach kiss sl0 1 ax1", "Multidrop KISS not allowed in interface: sl0\n"},
      {"attach kiss ax0 1 ax2", "Interface ax2 already exists\n"},
      {"attach kiss ax0 0 ax1", "Port 0 automatically assigned to interface ax0\n"},
      {"attach kiss ax0 16 ax1", "Ports 1 to 15 only\n"},
      {"attach kiss ax0 -1 ax1", "Ports 1 to 15 only\n"},
      {"attach kiss ax0 2 ax1", "Port 2 already allocated on interface ax0\n"},
      {"comm ax2 hello", "Interface ax2 not asy port\n"},
      {"comm ax9 hello", "Interface \"ax9\" unknown\n"},
  };
  for (const auto& [line, message] : cases) {
    EXPECT_EQ(run(line), message);
    EXPECT_NE(result, 0) << line;
  }
  // Loopback, ax0, ax2 and sl0: no refused attach left an interface behind.
  EXPECT_EQ(interfaces().size(), 4u);

  for (int i = 1; i <= 3; ++i) run(strprintf("attach asy %d00 5 slip sl%d 256 256 9600", i, i));
  EXPECT_EQ(run("attach asy 2f8 3 slip sl4 256 256 9600"), "Too many slip devices\n");
  // The loop above attached slip ports only, yet an ax25 attach finds no room either.
  EXPECT_EQ(run("attach asy 2f8 3 ax25 ax4 256 256 9600"), "Too many ax25 devices\n");
}

TEST_F(Serial, OddAttachesWorkAndSaySo) {
  EXPECT_EQ(run("attach asy 2f8 1f_c Slip sl0 0 256 14400 f14x"),
            "attach: invalid flag ( 14x) ignored.\n"
            "Nothing is plugged into the UART at 2f8; PC_UART_2F8 would wire it\n");
  EXPECT_EQ(result, 0);
  // Ten digits and the carriage return that `comm` adds make the 11 characters counted below.
  run("comm sl0 0123456789");
  pass_ms(200);
  EXPECT_EQ(run("asystat"),
            "sl0: [NS16550A] [trigger 0xc0] 0 bps [@ 2f8,1f_C]\n"
            " RX: 0 int, 0 chr, 0 hw over, 0 hw hi, 0 fifo TO, 0 sw over, 0 sw hi\n"
            " TX: 2 int, 11 chr, 0 q, 0 MS int, 1 THRE TO\n");
  run("detach sl0");
  // The address is free again after the detach, and the notice about the empty UART is not
  // repeated.
  EXPECT_EQ(run("attach asy 2f8 3 slip sl0 256 256 9600"), "");
}

TEST_F(Serial, CountsWhatATinyRingLoses) {
  run("attach asy 3f8 4 slip sl0 10 256 9600 f 14");
  frames_after(far, "sl0", "0123456789ABC");
  // Of 13 characters the ring of 10 holds ten, and the other three are counted as software
  // overruns.
  EXPECT_THAT(run("asystat"),
              HasSubstr(" RX: 1 int, 13 chr, 0 hw over, 10 hw hi, 1 fifo TO, 3 sw over, 10 sw hi\n"));
  // Printing the statistics clears the high-water marks, but the counters stay.
  EXPECT_THAT(run("asystat"), HasSubstr(" 0 hw hi, 1 fifo TO, 3 sw over, 0 sw hi\n"));
}

TEST_F(Serial, ABurstOfShortFramesLosesNothingWhileTheNodeIsNeverIdle) {
  attach_tnc();
  for (int i = 0; i < 8; ++i) {
    proc_create("busy", 64, [] {
      for (;;) proc_yield();
    });
  }
  std::string burst;
  while (burst.size() < 10'000) burst += "\x01\xC0";

  const iface& line = *find_iface_by_name("ax0");
  std::string_view unsent = burst;
  // The burst is 5,000 frames of one byte, about ten times the ring of 1024, so the reader must
  // get its turns among the busy processes. The limit on rounds makes a stall fail instead of
  // hang.
  for (int rounds = 0; line.frames_received < burst.size() / 2; ++rounds) {
    ASSERT_LT(rounds, 2'000'000) << line.frames_received << " frames came";
    // The line may take only part of the burst, so the rest is offered again later.
    if (rounds % 100 == 0) unsent.remove_prefix(far.write(unsent));
    proc_yield();
  }
}

TEST_F(Serial, ParamAndCommReachTheTnc) {
  attach_tnc();
  run("attach kiss ax0 2 ax2");
  run("attach kiss ax2 12 ax12");
  // The first byte holds the port in its high half and the command in its low half: TxDelay (1) on
  // port 2 gives 21. Values are cut to a byte, so 319 is sent as 3F, while commands 254 and 255 go
  // out without a port number.
  const std::pair<const char*, std::string> cases[] = {
      {"param ax0 Persist 319", "\xC0\x02\x3F\xC0"},
      {"param ax2 TxDelay 30", "\xC0\x21\x1E\xC0"},
      {"param ax12 Hardware 192", "\xC0\xC6\xDB\xDC\xC0"},
      {"param ax2 255", "\xC0\xFF\0\xC0"s},
      {"param ax2 254 7", "\xC0\xFE\x07\xC0"},
      {"param ax2 TxDelay", ""},
      {"comm ax0 \"kiss on\"", "kiss on\r"},
  };
  for (const auto& [line, bytes] : cases) {
    run(line);
    EXPECT_EQ(on_line(), bytes) << line;
  }
  // Five cases put a KISS frame on the line. Three of them came through ax2; the frame of ax12 is
  // not counted there, though ax12 was attached by way of ax2.
  EXPECT_EQ(find_iface_by_name("ax0")->frames_sent, 5u);
  EXPECT_EQ(find_iface_by_name("ax2")->frames_sent, 3u);

  // A speed the port cannot take leaves the old one in force.
  EXPECT_EQ(run("param ax2 Speed 14400"), "Speed: 9600\n");
  EXPECT_EQ(run("param ax2 Speed 115200"), "Speed: 115200\n");
  EXPECT_EQ(run("param ax2 RTS 0"), "RTS: 0\n");
  EXPECT_EQ(run("param ax0"), "DTR: 1\nRTS: 0\nSpeed: 115200\n");
  EXPECT_THAT(run("param ax0 Blind"), HasSubstr("not supported"));
}

TEST_F(Serial, EachKissPortAnswersForItself) {
  attach_tnc();
  run("attach kiss ax0 12 ax12");
  // N0BBB tries to disconnect from N0AAA, which answers that there is no link.
  const std::string disc = "\x9C\x60\x82\x82\x82\x40\xE0\x9C\x60\x84\x84\x84\x40\x61\x53";
  // Call signs are shifted left by one bit, so N (4E) appears as 9C. The last byte is the control
  // field: 53 is DISC with the poll bit, 1F is DM with the final bit.
  const std::string dm = "\x9C\x60\x84\x84\x84\x40\x60\x9C\x60\x82\x82\x82\x40\xE1\x1F";
  for (const std::string& type : {"\0"s, "\xDB\xDC"s}) {
    far.write("\xC0" + type + disc + "\xC0");
    EXPECT_EQ(on_line(), "\xC0" + type + dm + "\xC0");
  }
  // Port 3 has no interface and type 01 is not data, so neither gets an answer, but both count as
  // received: two plus two makes the 4 packets below.
  far.write("\xC0\x30" + disc + "\xC0\x01" + disc + "\xC0");
  EXPECT_EQ(on_line(), "");
  EXPECT_THAT(run("ifconfig ax0"), testing::EndsWith("  IN:\t4 pkts\n  OUT:\t2 pkts\n"));

  run("detach ax12");
  far.write("\xC0\xDB\xDC" + disc + "\xC0");
  EXPECT_EQ(on_line(), "");
}

TEST_F(Serial, DetachLeavesNothingForTheNextAttach) {
  run("ifconfig");  // the first output takes a buffer that stays
  const uint32_t heap_before = heap_available();
  attach_tnc();
  run("attach kiss ax0 1 ax1");
  // The decoder now holds a partial frame and a pending escape, and the next line leaves the
  // transmitter with a long queue: detach has to free all of it.
  frames_after(far, "ax0", "half a frame\xDB");
  for (int i = 0; i < 50; ++i) asy_queue_send(0, buf_from_data(bytes_of(std::string(4000, 'x'))));
  pass_ms(100);
  run("ifconfig ax0 encap ethernet");
  // The complaint about the type does not stop the detach, which takes ax1 along with ax0.
  EXPECT_EQ(run("detach ax0"), "invalid type Ethernet for interface ax0\n");
  EXPECT_EQ(interfaces().size(), 1u);
  EXPECT_EQ(heap_available(), heap_before);

  while (!on_line().empty()) continue;
  attach_tnc();
  // A lone C0 would complete the old half frame if any of it had survived.
  EXPECT_EQ(frames_after(far, "ax0", "\xC0"), 0u);
  run("comm ax0 fresh");
  EXPECT_EQ(on_line(), "fresh\r");
}

TEST_F(Serial, PortsThatShareAnIrqCanLeaveInAnyOrder) {
  run("attach asy 3f8 4 slip sl0 256 256 9600");
  run("attach asy 3e8 4_C slip sl1 256 256 9600");
  EXPECT_EQ(frames_after(far, "sl0", "x\xC0"), 1u);
  run("detach sl0");
  EXPECT_EQ(frames_after(second, "sl1", "x\xC0"), 1u);
  // The ports now sit on the IRQ in the opposite order, so the second detach removes the later one
  // where the first removed the earlier.
  run("attach asy 3f8 4_C slip sl0 256 256 9600");
  EXPECT_EQ(frames_after(second, "sl1", "x\xC0"), 2u);
  run("detach sl0");
  EXPECT_EQ(frames_after(second, "sl1", "x\xC0"), 3u);
}

TEST_F(Serial, TheMonitorFollowsTheCarrierUntilItIsBlind) {
  attach_monitored_port();
  EXPECT_THAT(changes, ElementsAre(true));

  run("param mon DTR 0");
  pass_ms(500);
  EXPECT_THAT(changes, ElementsAre(true, false));
  EXPECT_EQ(run("param mon"), "DTR: 0\nRTS: 0\nSpeed: 9600\n");
  // The monitor raises DTR and RTS again by itself after a pause.
  pass_ms(1000);
  EXPECT_THAT(changes, ElementsAre(true, false, true));
  EXPECT_EQ(run("param mon"), "DTR: 1\nRTS: 1\nSpeed: 9600\n");
  EXPECT_THAT(run("asystat"), HasSubstr(" [rlsd line control] "));

  changes.clear();
  run("param mon Blind");
  run("param mon DTR 0");
  pass_ms(2000);
  // Once blind, the monitor reports no `false` when DTR drops, and its process is gone.
  EXPECT_THAT(changes, ElementsAre(true));
  EXPECT_THAT(run("asystat"), HasSubstr(" [rlsd blind] "));
  EXPECT_THAT(run("ps"), Not(HasSubstr("mon monitor")));
}

}  // namespace
}  // namespace zorv
