/*
 * Feeds the trace formatters with frames built byte by byte and compares the text they put into a
 * TraceOut. The first tests need no kernel: dump() wraps a byte string in a packet, hands it to
 * one formatter and returns the text, while call() and header() supply the AX.25 address fields.
 * TraceTest then runs on the kernel fixture with an attached AX.25 interface, where the trace
 * command sets flags and a log file, trace_dump_packet() is given frames, and the log is read back
 * from the temporary drive.
 */
#include "mirt/kernel/trace/trace.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "mirt/kernel/iface/dispatch.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/text/text.h"
#include "mirt/kernel/trace/commands.h"
#include "mirt/kernel/trace/hex_dump.h"
#include "mirt/net/ax25/address.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

using namespace std::string_literals;

/// An address field: the call shifted, the SSID byte with its reserved bits set unless `dama`, and the
/// command or repeated bit when `high`, the end bit when `last`.
std::string call(const char* text, bool high = false, bool last = false, bool dama = false) {
  std::array<uint8_t, 7> address{};
  EXPECT_EQ(ax25_text_to_addr(address, text), 0);
  // The mask keeps bits 1 to 4, the SSID; the other bits come from the arguments. With SSID 0 a
  // plain address ends in 0x60, a `high` one in 0xE0, a `last` one in 0x61, and `last` with `dama`
  // gives 0x41.
  address[6] &= static_cast<uint8_t>(~0xE1);
  address[6] |= static_cast<uint8_t>((dama ? 0x40 : 0x60) | (high ? 0x80 : 0) | (last ? 1 : 0));
  return std::string(text_of(address));
}

// In AX.25 version 2 a command has the high bit on the destination and a response has it on the
// source, so exactly one of the two gets it here. The end bit sits on the source, which leaves no
// room for repeaters; cases with repeaters chain call() themselves.
std::string header(const char* to, const char* from, bool command = true) {
  return call(to, command) + call(from, !command, true);
}

// The formatter takes the packet by reference and may consume it, so a new one is built here.
// `bytes` can hold zero bytes, which is why literals with a NUL inside have the `s` suffix:
// without it the string would end there.
std::string dump(void (*routine)(TraceOut&, Packet&, bool), const std::string& bytes) {
  TraceOut out;
  Packet packet = buf_from_data(bytes_of(bytes));
  routine(out, packet, true);
  return out.text();
}

// Frames whose destination and source both lack the high bit are expected with a "v", so cases
// made of bare call() fields read differently from those made with header().
TEST(LinkDumps, KissAndAx25FramesReadAsTheyShould) {
  // Payload of the UI case. It does not appear in the expected line, since the header dump stops
  // after the PID.
  const std::string text = "hello";
  const std::pair<std::string, std::string> cases[] = {
      {"\x01\x1E", "KISS: TxDelay 300 ms\n"},
      {"\x02\x3F", "KISS: Persistence 64/256\n"},
      {"\x05\x01", "KISS: Fullduplex\n"},
      {"\x25\x01", "KISS: code 37 arg 1\n"},
      {"\xFF", "KISS: RETURN\n"},
      {"\x03", "KISS: bad header\n"},
      {"\x20" + header("N0AAA", "N0BBB", false) + "\x03\xF0" + text, "(2) AX25: N0BBB->N0AAA UI pid=Text\n"},
      {"\x00"s + header("N0AAA", "N0BBB") + "\x3F"s, "AX25: N0BBB->N0AAA SABM(P) \n"},
      {"\x00"s + header("N0AAA", "N0BBB", false) + "\x73"s, "AX25: N0BBB->N0AAA UA(F) \n"},
      {"\x00"s + call("N0AAA") + call("N0BBB") + call("RELAY", true, true) + "\x64\xF0",
       "AX25: N0BBB->N0AAA v RELAY* I NR=3 NS=2 pid=Text\n"},
      {"\x00"s + call("N0AAA", true) + call("N0BBB", false, true, true) + "\x21"s,
       "AX25: N0BBB->N0AAA RR NR=1 [DAMA] \n"},
      {"\x00"s + call("N0AAA", true) + call("N0BBB", false, true, true) + "\x00\xF0"s,
       "AX25: N0BBB->N0AAA I NR=0 NS=0 [DAMA] pid=Text\n"},
      {"\x00"s + header("N0AAA", "N0BBB") + "\x00\x08\x81\xF0"s,
       "AX25: N0BBB->N0AAA I NR=0 NS=0 First seg; remain 1 pid=Text\n"},
      {"\x00"s + header("N0AAA", "N0BBB") + "\x00\x08\x01"s, "AX25: N0BBB->N0AAA I NR=0 NS=0 remain 1\n"},
      {"\x00"s + header("N0AAA", "N0BBB") + "\x00"s, "AX25: N0BBB->N0AAA I NR=0 NS=0bad header\n"},
      {"\x00"s + header("N0AAA", "N0BBB") + "\x03\x77"s, "AX25: N0BBB->N0AAA UI pid=0x77\n"},
      {"\x00"s + header("N0AAA", "N0BBB", false) + "\x2D"s, "AX25: N0BBB->N0AAA [invalid] NR=1 \n"},
      {"\x00"s + header("N0AAA", "N0BBB", false) + "\x87\x00\x4A\x01"s,
       "AX25: N0BBB->N0AAA FRMR\nVr=2 Vs=5 Invalid control field: I\n"},
      {"\x00"s + call("N0AAA"), "AX25: bad header\n"},
      {"\x00"s + call("N0AAA") + call("N0BBB"), "AX25: N0BBB->N0AAA v bad header\n"},
      // Address fields that no link would take are still shown as far as they go.
      {"\x00"s + header("N0AAA", "N0BBB"), "AX25: N0BBB->N0AAA bad header\n"},
      {"\x00"s + call("N0AAA", true, true) + call("N0BBB", false, true) + "\x3F"s,
       "AX25: N0BBB->N0AAA SABM(P) \n"},
      {"\x00"s + call("N0AAA") + call("N0BBB") + call("D1") + call("D2") + call("D3") + call("D4") +
           call("D5") + call("D6") + call("D7") + call("D8") + call("D9", true, true) + "\x03\xF0"s,
       "AX25: N0BBB->N0AAA v D1 D2 D3 D4 D5 D6 D7 D8 D9* UI pid=Text\n"},
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(dump(kiss_trace_dump, bytes), expected);
}

TEST(LinkDumps, FlexnetHeadersQsoNumbersAndIpInTextFrames) {
  // "N0AAA " in six-bit characters, SSID 3; QSO 2 * 64 + 20 / 4.
  const std::string rmnc = "\x02\x15\xB9\x08\x61\x84\x03"s;
  // The two bytes after the UA control hold the second number, coded like the first: 0x01 0x08 is
  // 1 * 64 + 8 / 4 = 66.
  EXPECT_EQ(dump(ax25_trace_dump, rmnc + "\x73\x01\x08"), "RMNC: Dest: N0AAA -3 QSO: 133 <-> 66 UA(F) \n");
  // With ordinary AX.25 addresses the same two bytes after the control show as a single number
  // ahead of the frame type.
  EXPECT_EQ(dump(ax25_trace_dump, header("N0AAA", "N0BBB") + "\x3F\x01\x08"),
            "AX25: N0BBB->N0AAA (QSO: 66) SABM(P) \n");

  // 0x45 is IP version 4 with a header of 5 words, so these 20 bytes are just a header. The PID
  // says text, yet the dump must name IPCAM and go on with an account of the IP header. The
  // wording of that account is left open; the size check only proves that there is one.
  std::string ip(20, '\0');
  ip[0] = 0x45;
  const std::string traced = dump(ax25_trace_dump, header("N0AAA", "N0BBB") + "\x03\xF0" + ip);
  EXPECT_TRUE(traced.starts_with("AX25: N0BBB->N0AAA UI pid=IPCAM\n")) << traced;
  EXPECT_GT(traced.size(), std::string("AX25: N0BBB->N0AAA UI pid=IPCAM\n").size());
}

TEST(LinkDumps, NetromAndFlexnetPayloads) {
  // The literal is split because `A` is a hex digit and would be drawn into the escape before it.
  // The 0xFF and the six-byte alias make 7 bytes; an entry adds 21: call 7, alias 6, neighbour 7,
  // quality 1.
  std::string routing =
      "\xFF"
      "ALIAS\0"s;
  for (const char* node : {"N1AAA", "N2AAA", "N3AAA"}) {
    routing += call(node) + "NODE\0\0"s + call("N0NBR") + "\xC8";
  }
  const std::string expected_entry = strprintf("%20s%8s%16s%7u\n", "N1AAA", "NODE", "N0NBR", 200u);
  const std::string netrom = dump(ax25_trace_dump, header("NODES", "N0NBR") + "\x03\xCF" + routing);
  EXPECT_NE(netrom.find("pid=NET/ROM\nNET/ROM Routing: ALIAS\n" + expected_entry), std::string::npos)
      << netrom;
  // One line for the AX.25 header, one for the routing title and one for each of the three nodes.
  EXPECT_EQ(std::count(netrom.begin(), netrom.end(), '\n'), 5);
  // 35 bytes are the 7 at the start, a whole entry of 21 and the 7-byte call of the next, so the
  // data breaks off inside the second entry.
  EXPECT_TRUE(dump(ax25_trace_dump, header("NODES", "N0NBR") + "\x03\xCF" + routing.substr(0, 35))
                  .ends_with("bad header\n"));

  // After the time to live of 7 come circuit 1/2, two sequence numbers of 0 and 0x85, whose low
  // bits, 5, mean info and whose top bit is the choke flag.
  const std::string circuit = call("N1AAA") + call("N2AAA") + "\x07" + "\x01\x02\x00\x00\x85"s;
  EXPECT_NE(dump(ax25_trace_dump, header("N2AAA", "N1AAA") + "\x00\xCF"s + circuit)
                .find("NET/ROM: N1AAA->N2AAA ttl 7\n         info: ckt 1/2 txseq 0 rxseq 0 CHOKE\n"),
            std::string::npos);

  // Records start with a type digit and end in a carriage return. Digits 0 to 3 have formats of
  // their own, while 9 is reported by its character code, 57. In the routing record the two
  // characters after the six-character call are the SSID range, 0 to 9, and 15 is the time. The
  // expected question marks are split over two literals because two of them before a closing
  // parenthesis form a trigraph.
  const std::string flexnet =
      dump(ax25_trace_dump, header("N0AAA", "N0BBB") + "\x03\xCE" + "0ABC\r142\r2\r3N0AAA 0915+\r9x\r"s);
  EXPECT_NE(flexnet.find("pid=FLEXNET\nFLEXNET: len 27\nLink setup: ABC\nMeasured RTT: 42\nPolling Packet\n"
                         "Routing: N0AAA    0- 9  Time 15\nRouting: + (?"
                         "?)\nUnknown type: 57: x\n"),
            std::string::npos)
      << flexnet;
}

TEST(LinkDumps, EachProtocolIdentifierHasItsColour) {
  const std::tuple<std::string, std::string, int> cases[] = {
      {"\xCC", "IP\n", 14},     {"\xCD", "ARP\n", 14},  {"\xCE", "FLEXNET\n", 5},
      {"\xCF", "NET/ROM\n", 1}, {"\xF0", "Text\n", 15}, {"\x77", "0x77\n", 4},
  };
  for (const auto& [pid, name, colour] : cases) {
    TraceOut out;
    Packet packet = buf_from_data(bytes_of(header("N0AAA", "N0BBB") + "\x03" + pid));
    ax25_trace_dump(out, packet, true);
    const auto shown = std::find_if(out.pieces.begin(), out.pieces.end(), [&](const TraceOut::Piece& piece) {
      return piece.text.find(name) != std::string::npos;
    });
    // A fatal check, because `shown` is dereferenced next.
    ASSERT_NE(shown, out.pieces.end()) << name;
    EXPECT_EQ(shown->colour, colour) << name;
  }
}

TEST(LinkDumps, EthernetAndItsAddressTest) {
  const std::string frame = "\xFF\xFF\xFF\xFF\xFF\xFF\x02\x00\x00\x00\x00\x01\x12\x34xy"s;
  // Length 16 is the 14-byte header plus two bytes of data.
  EXPECT_EQ(dump(ether_trace_dump, frame),
            "Ether: len 16 02:00:00:00:00:01->ff:ff:ff:ff:ff:ff type 0x1234\n");
  iface interface;
  EXPECT_FALSE(ether_trace_addr_test(interface, buf_from_data(bytes_of(frame))));
  // Without its first six bytes the frame begins with the former source, so the destination is now
  // a station's address and no longer the broadcast one.
  EXPECT_TRUE(ether_trace_addr_test(interface, buf_from_data(bytes_of(frame.substr(6)))));
}

TEST(HexDump, SixteenBytesALineWithTheTextAtColumn55) {
  TraceOut out;
  Packet frame = buf_from_data(bytes_of("0123456789abcdef\x01\xC1xy"));
  trace_hex_dump(out, frame);
  const std::string first = "0000  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  0123456789abcdef\n";
  // Offset, blanks and four bytes take 17 columns; the padding brings the text to column 55, as on
  // a full line. 0x01 is not printable and shows as a dot, and 0xC1 shows as A, since its low
  // seven bits are 0x41.
  const std::string second = "0010  01 c1 78 79" + std::string(55 - 17, ' ') + ".Axy\n";
  EXPECT_EQ(out.text(), first + second);
}

class TraceTest : public KernelTest {
 protected:
  TraceTest() {
    Owned<iface> record = iface_new();
    record->name = "ax0";
    // The field needs its 7 bytes before ax25_text_to_addr() writes into it.
    record->hardware_address.resize(7);
    set_encapsulation(*record, "AX25");
    ax25_text_to_addr(record->hardware_address, "N0AAA");
    ax0 = &iface_attach(std::move(record));
  }
  // Runs before the KernelTest destructor deletes the drive, so the log files are closed while
  // their directory still exists.
  ~TraceTest() override {
    close_trace_outputs();
    iface_detach(*ax0);
  }

  int run(std::vector<std::string> words) {
    const int result = trace_command(words);
    return result;
  }

  iface* ax0;
};

TEST_F(TraceTest, WritesTheAccountToTheFileAsTheFlagsAsk) {
  const Packet to_us = buf_from_data(bytes_of(header("N0AAA", "N0BBB", false) + "\x03\xF0hi\r"));
  const Packet broadcast = buf_from_data(bytes_of(header("QST", "N0BBB", false) + "\x03\xF0hi\r"));

  // Nothing is written with no file and the Trace session off screen, but every frame is counted.
  trace_dump_packet(ax0, trace_direction::received, LinkClass::ax25, to_us);
  trace_dump_packet(ax0, trace_direction::sent, LinkClass::ax25, to_us);
  EXPECT_EQ(ax0->frames_received, 1u);
  EXPECT_EQ(ax0->frames_sent, 1u);

  // From the left, the digits leave out received broadcasts, choose the ASCII dump and turn on the
  // two directions.
  EXPECT_EQ(run({"trace", "ax0", "1111", "t.log"}), 0);
  trace_dump_packet(ax0, trace_direction::received, LinkClass::ax25, broadcast);
  trace_dump_packet(ax0, trace_direction::sent, LinkClass::ax25, broadcast);
  trace_dump_packet(ax0, trace_direction::received, LinkClass::ax25, to_us);
  run({"trace", "ax0"});
  EXPECT_EQ(take_output(), "ax0: input output - no broadcasts (ASCII dump) trace file: t.log\n");
  // Here 2 chooses hex with ASCII, and three digits leave the broadcast flag off. Flags without a
  // file name end the logging to t.log, so the next frame is counted but not written there.
  EXPECT_EQ(run({"trace", "ax0", "211"}), 0);
  trace_dump_packet(ax0, trace_direction::sent, LinkClass::ax25, to_us);

  std::string log = read_file("t.log");
  std::erase(log, '\r');
  EXPECT_NE(log.find("ax0 sent ("), std::string::npos) << log;
  EXPECT_NE(log.find("):\nAX25: N0BBB->QST UI pid=Text\nhi\n"), std::string::npos) << log;
  EXPECT_NE(log.find("):\nAX25: N0BBB->N0AAA UI pid=Text\nhi\n"), std::string::npos) << log;
  // Two frames were received while the log was open, but the broadcast is left out, so a second
  // "ax0 recv" must not turn up. The broadcast that was sent is logged all the same.
  EXPECT_EQ(log.find("ax0 recv", log.find("ax0 recv") + 1), std::string::npos) << log;
  EXPECT_EQ(log.find("0000  "), std::string::npos) << "the file was closed";
  // One frame each way before tracing and two each way after it, whether logged or not.
  EXPECT_EQ(ax0->frames_sent, 3u);
  EXPECT_EQ(ax0->frames_received, 3u);

  run({"trace", "ax0"});
  EXPECT_EQ(take_output(), "ax0: input output (Hex/ASCII dump)\n");
  EXPECT_EQ(run({"trace", "ax9"}), 1);
  EXPECT_EQ(take_output(), "Interface ax9 unknown\n");
  run({"trace", "ax0", "0"});
  run({"trace"});
  EXPECT_NE(take_output().find("ax0: tracing off\n"), std::string::npos);
}

TEST_F(TraceTest, TheAsciiDumpOfAnArpFrameShowsWhatFollowsThePacket) {
  // 8 fixed bytes, then a 7-byte call and a 4-byte IP address for both sender and target, 30 in
  // all. PAD lies beyond them and has to show up as text.
  const std::string arp = "\x00\x03\x00\xCC\x07\x04\x00\x01"s + call("N0BBB") + "\x0A\x00\x00\x02"s +
                          call("N0AAA") + "\x0A\x00\x00\x01"s + "PAD\r";
  const Packet frame = buf_from_data(bytes_of(header("QST", "N0BBB", false) + "\x03\xCD"s + arp));
  EXPECT_EQ(run({"trace", "ax0", "111", "t2.log"}), 0);
  trace_dump_packet(ax0, trace_direction::received, LinkClass::ax25, frame);
  run({"trace", "ax0", "0"});
  std::string log = read_file("t2.log");
  std::erase(log, '\r');
  EXPECT_NE(log.find("IP: sender 10.0.0.2 target 10.0.0.1\nPAD\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace mirt
