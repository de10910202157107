/*
 * Decodes frames given as hex and compares the trace text, then checks which frames a port traces
 * and where the text goes. The samples serve twice: whole, with their exact text, and cut or
 * garbled, where only complete lines are asked for. The later tests go through the trace command
 * and trace_dump_packet, so flags set by one command stay in force for the following frames until
 * the next command changes them.
 */
#include "zorv/kernel/trace/trace.h"

#include <random>

#include "tests/unit/zorv/node_test.h"
#include "zorv/kernel/console/session.h"
#include "zorv/kernel/iface/dispatch.h"
#include "zorv/kernel/socket/stream.h"
#include "zorv/kernel/text/text.h"
#include "zorv/kernel/trace/dumpers.h"
#include "zorv/net/ax25/settings.h"

namespace zorv {
namespace {

using testing::EndsWith;
using testing::HasSubstr;

// Blanks only group the digits and are removed first, then each two digits make a byte.
std::vector<uint8_t> from_hex(std::string text) {
  std::erase(text, ' ');
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < text.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(parse_hex_long(text.substr(i, 2))));
  return bytes;
}

Packet frame_of(const std::string& hex) { return buf_from_data(from_hex(hex)); }

// Goes straight to the dumper of the link class, so no flags, header line or port take part.
std::string dumped(LinkClass link_class, Bytes bytes) {
  Packet frame = buf_from_data(bytes);
  return find_trace_dumper(link_class)->dump(frame);
}

// From A to B: as a command, as a response, and in the old version.
const std::string command = "844040404040e0 82404040404061";
// A callsign letter is its ASCII code shifted left by one bit, filled up with blanks to six: 84 is
// B, 82 is A. The top bit of the seventh byte is set in the first address for a command, in the
// second for a response and in neither for the old version. Its lowest bit marks the last address.
const std::string response = "84404040404060 824040404040e1";
const std::string old_version = "84404040404060 82404040404061";

const std::string ether = "ffffffffffff 020000000001";
const std::string hosts = "01010101 02020202";
// 20 bytes of IP header, 8 of UDP and 2 of data make the length 001e, 30. The checksum 74ca fits
// exactly these header fields, so a change to any of them needs a new one.
const std::string udp_datagram = "4500001e 00000000 401174ca" + hosts + "0400 0035 000a 0000 6869";
const std::string udp_text =
    "IP: len 30 1.1.1.1->2.2.2.2 ihl 20 ttl 64 prot UDP\nUDP: len 10 1024->53 Data 2\n";

/// An IP header whose checksum is not looked at, inside one whose checksum is right.
std::string tunnelled(const std::string& protocol, const std::string& payload) {
  // Both headers claim 0100, 256 bytes, however long the payload is, so the one checksum 73f5 of
  // the outer header fits every sample. The protocol is given as two hex digits and completes the
  // TTL byte 40.
  return "45000100 00000000 400473f5" + hosts + "45000100 00000000 40" + protocol + "0000" + hosts + payload;
}
const std::string tunnel_text =
    "IP: len 256 1.1.1.1->2.2.2.2 ihl 20 ttl 64 prot IP\nIP: len 256 1.1.1.1->2.2.2.2 ihl 20 ttl 64 prot ";

// A frame and the whole text that its dumper must give for it.
struct Sample {
  LinkClass link_class;
  std::string hex;
  std::string text;
};

// Several numbers are worked out from the bytes: the fragment field e003 holds 3 units of 8 bytes,
// so the offset is 24; the KISS delay 19 is 25 units of 10 ms, so 250 ms; the persistence 3f is 63
// and shows as 64/256. The high half of a KISS type byte is the port, so 20 is data on port 2. The
// two bytes after the first datagram are padding, which IP leaves out by its own length although
// the Ethernet line counts them.
const Sample samples[] = {
    {LinkClass::ethernet, ether + "0800" + udp_datagram + "0000",
     "Ether: len 46 02:00:00:00:00:01->ff:ff:ff:ff:ff:ff type IP\n" + udp_text},
    {LinkClass::ethernet, ether + "0806 0001 0800 06 04 0001 020000000001 01010101 000000000000 02020202",
     "Ether: len 42 02:00:00:00:00:01->ff:ff:ff:ff:ff:ff type ARP\n"
     "ARP: len 28 hwtype 10 Mb Ethernet prot IP op REQUEST\n"
     "sender IPaddr 1.1.1.1 hwaddr 02:00:00:00:00:01\ntarget IPaddr 2.2.2.2 hwaddr 00:00:00:00:00:00\n"},
    {LinkClass::ethernet, ether + "86dd", "Ether: len 14 02:00:00:00:00:01->ff:ff:ff:ff:ff:ff type 0x86dd\n"},
    {LinkClass::slip, udp_datagram, "serial line IP: len:  30\n" + udp_text},

    {LinkClass::none, "4510001c 0007e003 40060000" + hosts + "0000000000000000",
     "IP: len 28 1.1.1.1->2.2.2.2 ihl 20 ttl 64 tos 16 id 7 offs 24 CE DF MF CHECKSUM ERROR (38076)\n"},
    {LinkClass::none, "4400001c 00000000 40060000" + hosts, "IP: bad header\n"},
    {LinkClass::none, tunnelled("06", "0400 0017 000000ff 00000a00 6033 0800 0000 0005 020405b4 68"),
     tunnel_text + "TCP\nTCP: 1024->23 Seq xff Ack xa00 URG ACK SYN FIN Wnd 2048 UP x5 MSS 1460 Data 1\n"},
    {LinkClass::none, tunnelled("01", "0800 0000 0001 0002"),
     tunnel_text + "ICMP\nICMP: type Echo Request id 1 seq 2\n"},
    {LinkClass::none, tunnelled("01", "1e00 0000 0001 0002"), tunnel_text + "ICMP\nICMP: type 30\n"},
    {LinkClass::none, tunnelled("01", "0501 0000 03030303" + udp_datagram),
     tunnel_text + "ICMP\nICMP: type Redirect code Host new gateway 3.3.3.3\nReturned " + udp_text},
    {LinkClass::none, tunnelled("5d", command + "3f"), tunnel_text + "AX25\nAX25: A->B SABM(P)\n"},

    {LinkClass::ax25, "844040404040e0 82404040404062 86404040404060 884040404040e0 8a404040404061 a4 f0 6869",
     "AX25: A-1->B v C D* E I NR=5 NS=2 pid=Text\n"},
    {LinkClass::ax25, response + "79", "AX25: A->B REJ(F) NR=3\n"},
    {LinkClass::ax25, old_version + "ff", "AX25: A->B [invalid](P/F)\n"},
    {LinkClass::ax25, response + "87 2f 46 09",
     "AX25: A->B FRMR: SABM Vr = 2 Vs = 3 Invalid control field Invalid seq number\n"},
    {LinkClass::ax25, command + "00 08 82 cc" + udp_datagram,
     "AX25: A->B I NR=0 NS=0 First seg; remain 2 pid=IP\n" + udp_text},
    {LinkClass::ax25, command + "00 08 01 cc", "AX25: A->B I NR=0 NS=0 remain 1\n"},
    {LinkClass::ax25, command + "03 cd 0003 00cc 07 04 0002 82404040404060 01010101 84404040404060 02020202",
     "AX25: A->B UI pid=ARP\nARP: len 30 hwtype AX.25 prot IP op REPLY\n"
     "sender IPaddr 1.1.1.1 hwaddr A\ntarget IPaddr 2.2.2.2 hwaddr B\n"},
    {LinkClass::ax25, command + "03 ce 0006 0800 01 04 0009 aa 01010101 bb 02020202",
     "AX25: A->B UI pid=RARP\nARP: len 18 hwtype 6 hwlen 1 prot 0x800 prlen 4 op 9\nsender\ntarget\n"},
    {LinkClass::ax25, "8440404040", "AX25:  bad header!\n"},

    {LinkClass::kiss, "20" + command + "03", "KISS: Port 2 Data\nAX25: A->B UI\n"},
    {LinkClass::kiss, "01 19", "KISS: Port 0 TX Delay: 250 ms\n"},
    {LinkClass::kiss, "12 3f", "KISS: Port 1 Persistence: 64/256\n"},
    {LinkClass::kiss, "19 07", "KISS: Port 1 code 25 arg 7\n"},
    {LinkClass::kiss, "05", "KISS: Port 0 bad header\n"},
    {LinkClass::kiss, "ff", "KISS: RETURN\n"},

    {LinkClass::ppp, "ff03 c021 01", "PPP: len   5\tprotocol: LCP\n"},
    {LinkClass::ppp, "21" + udp_datagram,
     "PPP: len  31\t(compressed ALL/UI)\tcompressed protocol: IP\n" + udp_text},
    {LinkClass::ppp, "ff03 1234", "PPP: len   4\t(not odd!) protocol: unknown 0x1234\n"},
    {LinkClass::ppp, "ff03 002d 76 05 abcd 000100 07 02",
     "PPP: len  13\tprotocol: VJ Compressed TCP/IP\n"
     "\tchanges: 0x76   connection: 0x05   TCP checksum: 0xabcd   PUSH\n"
     "\tdelta WINDOW: 0x100\tdelta ACK: 0x07\tdelta ID: 0x02\n"},
    {LinkClass::slip, "8f abcd",
     "serial line VJ Compressed TCP: len   3\n\tchanges: 0x8f   TCP checksum: 0xabcd\n"
     "\tdelta SEQ implied by length of data\n\tincrement ID\n"},
    {LinkClass::slip,
     "75000028 00000000 400374cb" + hosts + "0400 0017 00000001 00000002 5010 0800 0000 0000",
     "serial line VJ Uncompressed TCP: len  40\n\tconnection ID = 3\n"
     "IP: len 40 1.1.1.1->2.2.2.2 ihl 20 ttl 64 prot TCP\nTCP: 1024->23 Seq x1 Ack x2 ACK Wnd 2048\n"},
};

// Gives each test a fresh AX.25 port and makes the command session's input a local socket.
class Trace : public NodeTest {
 protected:
  iface& port = attach_test_iface("ax0", "AX25", 0);

  /// With the console elsewhere the test is a remote sysop, whose output gets the trace.
  Trace() { command_session().input = sock_create(Family::local, SocketKind::stream); }

  // Returns what this one frame added to the output, which is empty when the port's flags leave
  // the frame out.
  std::string traced(TraceDirection direction, const std::string& hex) {
    trace_dump_packet(&port, direction, LinkClass::ax25, frame_of(hex));
    return take_output();
  }
};

TEST_F(Trace, WholeFramesAreDecoded) {
  for (const Sample& sample : samples)
    EXPECT_EQ(dumped(sample.link_class, from_hex(sample.hex)), sample.text);
}

TEST_F(Trace, CutAndGarbledFramesGiveWholeLines) {
  // The fixed seed makes a failure come back in the next run.
  std::mt19937 random(1);
  for (const Sample& sample : samples) {
    const auto whole = from_hex(sample.hex);
    // Each proper beginning of the frame is tried, from one byte up to all but the last.
    for (size_t length = 1; length < whole.size(); ++length) {
      ASSERT_THAT(dumped(sample.link_class, Bytes(whole).first(length)), EndsWith("\n"));
    }
    for (int round = 0; round < 200; ++round) {
      auto garbled = whole;
      // The same place can be hit more than once, so one to three bytes are replaced, perhaps by
      // their old value.
      for (int i = 0; i < 3; ++i) garbled[random() % garbled.size()] = static_cast<uint8_t>(random());
      ASSERT_THAT(dumped(sample.link_class, garbled), EndsWith("\n"));
    }
  }
}

TEST_F(Trace, NestingIsLimitedAlsoThroughAx25) {
  std::string hex;
  // Each round is an IP header with protocol 5d, AX.25, around a UI frame with pid cc, IP, so the
  // two dumpers call each other in turn.
  for (int i = 0; i < 50; ++i) hex += "4500ffff 00000000 405d0000" + hosts + command + "03 cc";
  const std::string text = dumped(LinkClass::none, from_hex(hex));
  EXPECT_THAT(text, EndsWith("IP: bad header\n"));
  // Eight levels give an IP and an AX25 line each, and the ninth header ends the text: 17 lines.
  // The last line alone would not show that the limit was reached, since running out of bytes can
  // end in the same way.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8 * 2 + 1);
}

// The steps build on one another, so their order matters: hex adds to the input and output set
// before, and -hex goes back to the ASCII dump without touching them. A number replaces all flags
// at once.
TEST_F(Trace, KeywordsChangeOnlyTheirOwnFlags) {
  const std::pair<const char*, const char*> steps[] = {
      {"in", "ax0: input (headers only)\n"},
      {"o", "ax0: input output (headers only)\n"},
      {"hex", "ax0: input output (Hex/ASCII dump)\n"},
      {"-hex", "ax0: input output (ASCII dump)\n"},
      {"-input", "ax0: output (ASCII dump)\n"},
      {"3010 t.log", "ax0: input - no broadcasts (headers only) Raw output trace file: t.log\n"},
      {"-raw no/t.log", "Can't open socket for no/t.log\nax0: input - no broadcasts (headers only)\n"},
      {"off", "ax0: tracing off\n"},
  };
  for (const auto& [words, shown] : steps) EXPECT_EQ(run(std::string("trace ax0 ") + words), shown);
  EXPECT_EQ(run("trace ax9"), "Interface \"ax9\" unknown\n");
  // The unknown interface must also show in the result of the command, not only in its message.
  EXPECT_EQ(result, 1);
}

TEST_F(Trace, ARemoteSysopGetsTheFramesUntilTheSessionEnds) {
  // The data are h, an i with its top bit set, and a CR, which shows how the two dumps treat such
  // a byte.
  const std::string frame = command + "03 f0 68e90d";
  const std::string headers = "AX25: A->B UI pid=Text\n";
  // Traces only what is sent, with an ASCII dump of the data. There e9 shows as a dot.
  run("trace ax0 101");
  EXPECT_EQ(traced(TraceDirection::received, frame), "");
  EXPECT_EQ(traced(TraceDirection::sent, frame),
            "\nFri Dec  5 12:00:00 1997 - ax0 sent:\n" + headers + "0000  h..\n");
  EXPECT_THAT(traced(TraceDirection::sent, ""), EndsWith("sent:\nempty packet!!\n"));

  // Now only received frames are traced, and the hex dump covers the whole frame with its
  // addresses. Its text column drops the top bit, so e9 becomes 69, the letter i. The 14 + 2 + 3 =
  // 19 bytes fill one row of 16 and leave 3.
  run("trace ax0 2210");
  EXPECT_THAT(traced(TraceDirection::received, frame),
              EndsWith("recv:\n" + headers +
                       "0000  84 40 40 40 40 40 e0 82 40 40 40 40 40 61 03 f0  .@@@@@`.@@@@@a.p\n"
                       "0010  68 e9 0d                                         hi.\n"));
  trace_raw_dump(port, TraceDirection::sent, frame_of("c0"));
  trace_log_line(port, "link %s", "up");
  // One byte is followed by the space of 15 missing ones, 45 columns, and two more before the text
  // column; c0 without its top bit is the @.
  EXPECT_EQ(take_output(), "\n******* raw packet dump (send ax0)\n0000  c0" + std::string(47, ' ') +
                               "@\n*******\nFri Dec  5 12:00:00 1997 - link up\n");

  // The end of the session must switch the tracing off as well, or the port would go on writing to
  // an output that is gone.
  trace_close_for_output();
  EXPECT_EQ(run("trace ax0"), "ax0: tracing off\n");
}

TEST_F(Trace, WithoutBroadcastsOnlyFramesForTheNodeAreShown) {
  run("trace ax0 1010");
  EXPECT_EQ(traced(TraceDirection::received, command + "3f"), "");
  // The frame is addressed to B, so it shows only once the port answers to that call.
  port.ax25_params->bbscall = make_callsign("B");
  EXPECT_THAT(traced(TraceDirection::received, command + "3f"), HasSubstr("SABM"));

  const auto for_us = [&](LinkClass link_class, const std::string& hex) {
    return find_trace_dumper(link_class)->is_for_us(port, frame_of(hex));
  };
  // Six bytes are too short for a whole address, so the frame cannot be for the node.
  EXPECT_FALSE(for_us(LinkClass::ax25, "844040404040"));
  // The low half of the KISS type byte must be 0, data. With 11 the same bytes belong to a
  // parameter command and hold no address.
  EXPECT_TRUE(for_us(LinkClass::kiss, "10" + command));
  EXPECT_FALSE(for_us(LinkClass::kiss, "11" + command));
  // The destination alone is enough to decide for Ethernet, and the broadcast address below does
  // not count.
  EXPECT_TRUE(for_us(LinkClass::ethernet, "020000000002"));
  EXPECT_FALSE(for_us(LinkClass::ethernet, ether));
}

TEST_F(Trace, AReaderThatStallsHoldsUpNothing) {
  const Socket stalled = sock_create(Family::local, SocketKind::stream);
  // Sets the port directly, so that the trace goes to a socket that nobody reads.
  port.trace = trace_flag::input | trace_flag::hex;
  port.trace_socket = stalled;
  // Each frame makes more than 100 characters of trace, so all 2000 would come to over 200'000.
  for (int i = 0; i < 2000; ++i) enqueue_received(&port, LinkClass::ax25, frame_of(command + "03 f0"));
  settle();
  // The node has worked through all the frames without waiting for the reader. The socket holds
  // some of the trace but stays below its bound, so the rest was dropped.
  EXPECT_EQ(received_queue_length(), 0u);
  EXPECT_GT(sock_queue_length(stalled, Queue::input), 0);
  EXPECT_LT(sock_queue_length(stalled, Queue::input), 20'000);
}

}  // namespace
}  // namespace zorv
