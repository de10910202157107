/*
 * Plays the peer of a PPP link and checks the negotiation of LCP, PAP and IPCP, then the framing
 * of bytes on the line. The fixture puts a link on a test interface but bypasses the framing, so
 * send hands whole frames to the node and answers turns what it sends back into text. The two
 * share last_request: answers notes the id of our latest request, and send stamps it on each
 * packet, so that an Ack, Nak or Reject fits. The decoder test needs no link and feeds raw bytes.
 */
#include "zorv/net/ppp/ppp.h"

#include "tests/unit/zorv/node_test.h"
#include "zorv/kernel/iface/dispatch.h"
#include "zorv/kernel/text/text.h"
#include "zorv/net/ppp/link.h"

namespace zorv {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

Octets from_hex(std::string_view text) {
  Octets bytes;
  for (const std::string& word : split_words(text)) {
    // Two digits make a byte, and the spaces between words are just for reading.
    for (size_t i = 0; i < word.size(); i += 2)
      bytes.push_back(static_cast<uint8_t>(parse_hex_long(word.substr(i, 2))));
  }
  return bytes;
}

/// The test is the peer. Packets are written "protocol code options", in hexadecimal.
struct Ppp : NodeTest {
  iface& port = attach_test_iface("pp0", "PPP", 0x0a000001);
  ppp_control_block* link = nullptr;
  uint8_t last_request = 0;

  Ppp() {
    // Creating the link replaces raw_output, so the capturing one is saved first and put back
    // afterwards. The receive process is stopped because the tests queue their frames directly.
    const auto capture = port.raw_output;
    ppp_link_create(port);
    proc_kill(port.rxproc);
    port.raw_output = capture;
    port.ioctl = [](iface&, DriverParam, std::optional<int32_t>) { return 0; };
    link = port.link_block.get();
    port.line_change(port, true);
    run("ppp pp0 lcp listen");
    run("ppp pp0 ipcp listen");
    // User a has an address of its own, b has none, and c lacks the 0x100 without which PPP
    // refuses a login.
    write_file("ftpusers", "a p / 0x100 10.0.0.7\nb p / 0x100\nc p / 1\n");
  }

  std::vector<std::string> answers() {
    settle();
    std::vector<std::string> packets;
    for (const SentFrame& frame : std::exchange(sent, {})) {
      // A frame is ff 03, the protocol, then code, id, a two-byte length and the options from byte
      // 8. Id and length are left out of the text.
      std::string text = strprintf("%04x %02x ", get_be16(&frame.bytes[2]), frame.bytes[4]);
      for (size_t i = 8; i < frame.bytes.size(); ++i) text += strprintf("%02x", frame.bytes[i]);
      if (frame.bytes[4] == 1) last_request = frame.bytes[5];
      packets.emplace_back(trim(text));
    }
    return packets;
  }

  std::vector<std::string> send(std::string_view text) {
    Octets frame = from_hex("ff03" + std::string(text));
    // The length counts code, id, itself and the options. It is worked out before the insertion:
    // "c021 01" has 5 bytes so far and gets length 4. The high byte is fixed at 0, so a packet can
    // have at most 255 bytes.
    frame.insert(frame.begin() + 5, {last_request, 0, static_cast<uint8_t>(frame.size() - 1)});
    enqueue_received(&port, LinkClass::ppp, buf_from_data(frame));
    return answers();
  }

  void open_lcp(const std::string& peer_options = "") {
    const auto packets = send("c021 01 " + peer_options);
    // Acknowledges exactly the options our side asked for. The first 7 characters, "c021 01", are
    // replaced, and with no options nothing follows them.
    send("c021 02" + packets.at(0).substr(7));
    ASSERT_EQ(link->lcp.state, PppState::opened);
  }
};

TEST_F(Ppp, LcpJudgesEachOption) {
  // Brings out our own request, so that the answers below hold just the verdict on the peer's
  // options.
  send("c021 01");
  // An MRU of 64 is raised to 128 by a Nak, and CHAP is countered with PAP. In the last case a
  // Reject goes first and names just the unacceptable options, leaving the low MRU for a later
  // round.
  const std::pair<const char*, const char*> cases[] = {
      {"010405dc 020600000000 0702 0802", "c021 02 010405dc02060000000007020802"},
      {"01040040 0702", "c021 03 01040080"},
      {"0305c22305", "c021 03 0305c02305"},
      {"01040040 0d0306 0404c025", "c021 04 0d03060404c025"},
  };
  for (const auto& [options, answer] : cases)
    EXPECT_THAT(send(std::string("c021 01 ") + options), ElementsAre(answer));
  // A length of 0, a length past the end, an MRU of the wrong size and an option without a length
  // all make the packet void.
  for (const char* broken : {"0100", "0109ff", "010305", "01"})
    EXPECT_THAT(send(std::string("c021 01 ") + broken), IsEmpty());

  // Two of the cases above drew a Nak, and these eight make ten. After that the same option is
  // rejected, so that two stubborn ends do not go on for ever.
  for (int naks = 2; naks < 10; ++naks) send("c021 01 01040040");
  EXPECT_THAT(send("c021 01 01040040"), ElementsAre("c021 04 01040080"));
}

TEST_F(Ppp, OurRequestFollowsNaksAndRejectsAndGivesUp) {
  run("ppp pp0 lcp local mru 1000");
  run("ppp pp0 lcp local pfc on");
  run("ppp pp0 lcp open");
  EXPECT_THAT(answers(), ElementsAre("c021 01 010403e80702"));
  EXPECT_THAT(send("c021 04 0702 010403e8"), IsEmpty()) << "out of order";
  // An Ack must repeat the whole request. This one lacks 0702 and is ignored.
  EXPECT_THAT(send("c021 02 010403e8"), IsEmpty());
  EXPECT_EQ(link->lcp.state, PppState::req_sent);
  EXPECT_THAT(send("c021 03 01040200 0802"), ElementsAre("c021 01 0104020007020802"));
  EXPECT_THAT(send("c021 04 0702"), ElementsAre("c021 01 010402000802"));
  pass_ms(120'000);
  EXPECT_EQ(answers().size(), 17u);
  EXPECT_EQ(link->lcp.state, PppState::listen);
}

TEST_F(Ppp, AnOpenLinkEchoesAndRejectsAndForgetsTheMtuOfItsLastCaller) {
  open_lcp("01040200");
  EXPECT_EQ(port.mtu, 512);
  // The first four bytes of an echo are the magic number, answered with our own, 0. The rest comes
  // back unchanged.
  EXPECT_THAT(send("c021 09 11223344 aa"), ElementsAre("c021 0a 00000000aa"));
  EXPECT_THAT(send("0057 ee").at(0), testing::StartsWith("c021 08 0057ee"));
  EXPECT_THAT(send("c021 05"), ElementsAre("c021 06"));
  open_lcp();
  // The second caller names no MRU, so the default must replace the 512 of the first.
  EXPECT_EQ(port.mtu, 1500);
}

TEST_F(Ppp, NoIpPassesWithoutThePasswordHoweverTheLastCallEnded) {
  run("ppp pp0 lcp local authenticate pap");
  run("ppp pp0 ipcp pool 10.0.0.1 3");
  run("ppp pp0 lcp listen");
  const struct {
    const char* name;
    const char* address;
    const char* ending;
  } calls[] = {{"61", "0a000007", "c021 07"}, {"62", "0a000002", "c021 0d"}, {"62", "0a000003", "c021 05"}};
  for (const auto& call : calls) {
    open_lcp();
    EXPECT_THAT(send("8021 01"), IsEmpty());
    EXPECT_EQ(ppp_send_ip(port, buf_from_data(bytes_of("datagram")), 0, 0), -1);
    // A missing password, one shorter than its length says, an empty one, a wrong one, and user c
    // with the right one.
    for (const char* wrong : {"0161", "0161 0270", "0161 00", "0161 0171", "0163 0170"}) {
      EXPECT_THAT(send(std::string("c023 01 ") + wrong), ElementsAre(testing::StartsWith("c023 03 1c")));
    }
    // An Ack for a request we did not send must not count as a login.
    EXPECT_THAT(send("c023 02 00"), IsEmpty());
    EXPECT_THAT(send(strprintf("c023 01 01%s 0170", call.name)), ElementsAre("c023 02 0757656c636f6d65"));

    EXPECT_THAT(send("8021 01 030600000000"),
                ElementsAre("8021 01", strprintf("8021 03 0306%s", call.address)));
    send(strprintf("8021 01 0306%s", call.address));
    send("8021 02");
    EXPECT_EQ(link->ipcp.state, PppState::opened);
    send(call.ending);
  }

  open_lcp();
  // Five failures are allowed, as the calls above show by logging in after five. The sixth also
  // ends the link.
  for (int i = 0; i < 5; ++i) send("c023 01");
  EXPECT_THAT(send("c023 01"), ElementsAre(testing::_, "c021 05"));
}

TEST_F(Ppp, OurPasswordIsSentAgainUntilTheTriesOfThisCallAreUsedUp) {
  run("ppp pp0 pap user a p");
  run("ppp pp0 pap try configure 3");
  const char* request = "c023 01 01610170";
  for (int call = 0; call < 2; ++call) {
    open_lcp("0304c023");
    EXPECT_THAT(send("c023 02 0a6f6b"), IsEmpty()) << "an Ack that is cut short";
    // Answering the peer's own request must not stop our timer.
    EXPECT_THAT(send("c023 01 0162 0170"), ElementsAre(testing::StartsWith("c023 02")));
    EXPECT_EQ(link->phase, PppPhase::authentication);
    pass_ms(10'000);
    // open_lcp already swallowed the first of the three tries, so two are left. The second call
    // must get its full three again.
    EXPECT_THAT(answers(), ElementsAre(request, request, "c021 05"));
    send("c021 06");
  }
}

TEST_F(Ppp, IpcpLimitsCompressionAndNeverTakesAddressZero) {
  run("ppp pp0 ipcp local address none");
  open_lcp();
  // 0x7f slots are cut to 0x3f and the flag 5 to 1. A different compression protocol draws a Nak
  // that offers 002d with 0x0f slots.
  EXPECT_THAT(send("8021 01 0206002d7f05"),
              ElementsAre("8021 01 010a0a0000010000000003060a000001", "8021 03 0206002d3f01"));
  EXPECT_THAT(send("8021 01 02040037"), ElementsAre("8021 03 0206002d0f01"));
  EXPECT_THAT(send("8021 01 030600000000"), ElementsAre("8021 04 030600000000"));
  send("8021 04 010a0a00000100000000");
  EXPECT_THAT(send("8021 03 030600000000"), ElementsAre("8021 01 03060a000001"));
  send("8021 03 03060a000009");
  send("8021 02 03060a000009");
  send("8021 01");
  EXPECT_EQ(port.addr, 0x0a000009u);
}

TEST_F(Ppp, FramesSurviveTheLineAndDamageIsTold) {
  using enum PppDecoder::Outcome;
  PppDecoder decoder;
  const auto feed = [&](const Octets& line) {
    for (const uint8_t byte : line) EXPECT_EQ(decoder.take(byte), nothing_yet);
    return decoder.take(ppp_flag);
  };
  // An empty Configure-Request, with a stray XON.
  EXPECT_EQ(feed(from_hex("ff7d23c021 11 7d217d217d207d24d1b5")), frame);
  EXPECT_EQ(decoder.frame, from_hex("ff03c02101010004"));
  EXPECT_EQ(buf_to_data(ppp_frame_encode(buf_from_data(decoder.frame), full_accm, true)),
            from_hex("7eff7d23c0217d217d217d207d24d1b57e"));
  EXPECT_EQ(feed({}), bare_flag);
  // An escape right before the flag is how a sender gives up a frame.
  EXPECT_EQ(feed(from_hex("ff7d")), aborted);
  EXPECT_EQ(feed(from_hex("ffff")), too_short);
  // 4102 bytes still fit and are judged by their checksum, and one more is too long. Either way
  // the verdict comes with the closing flag.
  EXPECT_EQ(feed(Octets(4102, 'x')), bad_checksum);
  EXPECT_EQ(feed(Octets(4103, 'x')), too_long);
}

}  // namespace
}  // namespace zorv
