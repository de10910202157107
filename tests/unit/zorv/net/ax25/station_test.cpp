#include "tests/unit/zorv/net/ax25/radio_test.h"
#include "zorv/net/ax25/route.h"
#include "zorv/net/ax25/segment.h"

namespace zorv {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;

using Ax25Station = RadioTest;

const std::string route_heading = "Target    Iface  Type  Mode Digipeaters\n";

TEST(Ax25Callsign, TextForms) {
  const std::pair<const char*, const char*> cases[] = {
      {"n0call", "N0CALL"}, {"AB-15", "AB-15"}, {"AB-", "AB"},          {"AB-16", "refused"},
      {"AB--1", "refused"}, {"", "refused"},    {"TOOLONG", "refused"},
  };
  for (const auto& [typed, shown] : cases) {
    const auto callsign = ax25_text_to_addr(typed);
    EXPECT_EQ(callsign ? ax25_addr_to_text(*callsign) : "refused", shown) << typed;
  }
  EXPECT_EQ(ax25_addr_to_text({}), "");
}

TEST_F(Ax25Station, AddressFieldOnTheWire) {
  const std::vector<uint8_t> wire = {0x82, 0x40, 0x40, 0x40, 0x40, 0x40, 0xe2, 0x84, 0x40, 0x40, 0x40,
                                     0x40, 0x40, 0x7e, 0x86, 0x40, 0x40, 0x40, 0x40, 0x40, 0xe0, 0x88,
                                     0x40, 0x40, 0x40, 0x40, 0x40, 0x61, 0xb4, 0xf0, 'x'};
  EXPECT_EQ(buf_to_data(build("B-15>A-1,C*,D I P s2 r5:x")), wire);
  EXPECT_EQ(describe(buf_from_data(wire)), "B-15>A-1,C*,D I P s2 r5:x");

  for (size_t length = 0; length < 4 * callsign_length; ++length) {
    Packet cut = buf_from_data(Bytes(wire).first(length));
    EXPECT_FALSE(ax25_header_decode(cut)) << length;
  }
  auto endless = buf_to_data(build("A>B,1,2,3,4,5,6,7 UI:aaaaaaaaaaaaaaaa"));
  EXPECT_THAT(describe(buf_from_data(endless)), StartsWith("A>B,1,2,3,4,5,6,7 UI"));
  endless[9 * callsign_length - 1] &= 0xfe;
  Packet refused = buf_from_data(endless);
  EXPECT_FALSE(ax25_header_decode(refused));
}

TEST_F(Ax25Station, Segments) {
  const auto cut = [](size_t length, size_t paclen) {
    Frames shapes;
    for (const Packet& frame : ax25_segment(buf_from_data(bytes_of(std::string(length, '\xcc'))), paclen)) {
      const auto bytes = buf_to_data(frame);
      shapes.push_back(strprintf("%02x %02x %zu", bytes[0], bytes[1], bytes.size()));
    }
    return shapes;
  };
  EXPECT_THAT(cut(257, 256), ElementsAre("cc cc 257"));
  EXPECT_THAT(cut(600, 256), ElementsAre("08 82 256", "08 01 256", "08 00 94"));
  EXPECT_THAT(cut(508, 256), ElementsAre("08 81 256", "08 00 256"));
  EXPECT_EQ(cut(128, 3).front(), "08 ff 3");
  EXPECT_THAT(cut(129, 3), IsEmpty());
}

TEST_F(Ax25Station, Digipeats) {
  attach_port("ax1", "NODE-1", 0x0a000101);
  run("ifconfig ax1 ax25 cdigi CROSS");
  dialogue({{"A>B,NODE,NEXT SABM P", "A>B,NODE*,NEXT SABM P"},
            {"A>ID,FIRST*,BBS UI:hi", "A>ID,FIRST*,BBS* UI:hi"},
            {"A>B,FIRST,NODE UI:"},
            {"A>B,NODE* UI:"},
            {"A>B,QST UI:"},
            {"A>B,NODE-1 UA F", "ax1 A>B,NODE* UA F"},
            {"A>B,CROSS UI:"}});

  run("ifconfig ax0 ax25 cdigi BACK");
  run("ax25 digipeat ax1 off");
  dialogue({{"A>B,NODE-1 UI:"}, {"A>B,CROSS UI:", "ax1 A>B,CROSS* UI:"}, {"A>B,BACK UI:"}});

  run("ifconfig ax0 forward ax1");
  dialogue({{"A>B,NODE UI:", "ax1 A>B,NODE* UI:"}});
  run("ax25 digipeat ax0 off");
  dialogue({{"A>B,NODE UI:"}});
}

TEST_F(Ax25Station, LearnsAndKeepsRoutes) {
  dialogue({{"PEER>NODE,D1*,D2* DISC P", "NODE>PEER,D2,D1 DM F"},
            {"PEER>NODE,D3* DISC P", "NODE>PEER,D2,D1 DM F"},
            {"PEER>NODE,D3* SABM P", "NODE>PEER,D3 UA F"},
            {"OTHER>QST,D1* UI:"}});
  EXPECT_EQ(run("ax25 route"), route_heading + "PEER      ax0    Auto   IF  D3\n");

  run("ax25 route add peer ax0 d4");
  dialogue({{"SABM P", "UA F"}});
  run("ax25 route perm peer ax0 d5 d6-1");
  run("ax25 route add peer ax0 d7");
  run("ax25 route mode peer ax0 vc");
  dialogue({{"PEER>NODE,D3* SABM P", "NODE>PEER,D5,D6-1 UA F"}});
  EXPECT_EQ(run("ax25 route mode peer ax0"), "PEER      ax0    Perm   VC  D5 D6-1\n");
  run("ax25 route drop peer ax0");
  EXPECT_EQ(run("ax25 route"), route_heading);
}

TEST_F(Ax25Station, ConnectPaths) {
  const std::string malformed = "Too many digipeaters, or badly formed command.\n";
  const std::pair<const char*, std::string> cases[] = {
      {"via D1,D2", "D1 D2"}, {"v D1, D2", "D1 D2"},          {"D1 , ,D2", "D1 D2"},
      {"D1,,D2", "D1 D2"},    {"VIA D1", "VIA D1"},           {"via", malformed},
      {"D1 ,,D2", malformed}, {"1,2,3,4 5,6,7,8", malformed}, {"D1 TOOLONG", "Bad digipeater TOOLONG\n"},
  };
  for (const auto& [path, outcome] : cases) {
    const int count =
        ax25_connect_path(split_words(std::string("connect ax0 peer ") + path), call("PEER"), ax0);
    std::string got = take_output();
    for (int i = 0; i < count; ++i) {
      got += (i ? " " : "") + ax25_addr_to_text(ax25_route_lookup(call("PEER"), *ax0)->digis.at(i));
    }
    EXPECT_EQ(got, outcome) << path;
  }
  EXPECT_EQ(ax25_connect_path(split_words("connect ax0 node d1"), call("NODE"), ax0), 0);
  EXPECT_EQ(take_output(), "AX25 route add failed\n");
}

TEST_F(Ax25Station, ChoosesHowToCarryIp) {
  const auto carried = [&](uint32_t gateway, uint8_t tos) {
    ax25_send_datagram(*ax0, buf_from_data(bytes_of("ip")), gateway, tos);
    const std::string first = take_sent().at(0);
    if (!ax25_links().empty()) ax25_reset(*ax25_links().front());
    return first;
  };
  const std::string unnumbered = "UI raw:\xccip";
  ax0->broadcast = 0x0a0000ff;
  run("arp add 10.0.0.2 ax25 PEER ax0");
  EXPECT_EQ(carried(0x0a000002, 0), unnumbered);
  EXPECT_EQ(carried(0x0a000002, 0x04), "SABM P");
  run("mode ax0 vc");
  EXPECT_EQ(carried(0x0a000002, 0), "SABM P");
  EXPECT_EQ(carried(0x0a000002, 0x14), unnumbered);
  EXPECT_EQ(carried(0x0a0000ff, 0), "NODE>QST " + unnumbered);
  EXPECT_THAT(carried(0x0a000003, 0), StartsWith("NODE>QST UI raw:\xcd"));
  run("ax25 route add peer ax0");
  run("ax25 route mode peer ax0 datagram");
  EXPECT_EQ(carried(0x0a000002, 0), unnumbered);
}

TEST_F(Ax25Station, HeardLists) {
  hear("FAR>OTHER,DIGI* UI:");
  hear("A/B>A/B UI:");
  hear("FAR>ELSE,BBS* UI:");
  pass_ms(61'000);
  hear("DISC P");
  hear("PEER>OTHER UI:");
  EXPECT_EQ(run("ax25 heard"),
            "Interface  Station   Time since send  Pkts sent\n"
            "ax0        NODE          0:00:00:00          1\n"
            "Station   Time since heard Pkts rcvd : Station   Time since heard Pkts rcvd\n"
            "PEER          0:00:00:00          2  : NODE          0:00:00:00          1\n"
            "DIGI          0:00:01:01          1\n");
  EXPECT_EQ(run("ax25 dest ax0"),
            "ax0:\nStation   Last ref         Last heard           Pkts\n"
            "OTHER     0:00:00:00                               2\n"
            "PEER      0:00:00:00       0:00:00:00              1\n"
            "NODE      0:00:00:00       0:00:00:00              1\n");

  run("ax25 hsize 2");
  EXPECT_EQ(run("ax25 filter 2"), "Callsign logging by source enabled, by destination disabled\n");
  for (const char* frame : {"ONE>TO UI:", "ONE>TO UI:", "TWO>TO UI:", "THREE>TO UI:"}) hear(frame);
  EXPECT_THAT(run("ax25 heard ax0"),
              testing::EndsWith(
                  "rcvd\nTHREE         0:00:00:00          1  : TWO           0:00:00:00          1\n"));
  EXPECT_THAT(run("ax25 hearddest"), Not(HasSubstr("TO")));
}

TEST_F(Ax25Station, Beacons) {
  attach_port("ax1", "NODE-1", 0x0a000101).ax25_params->bbscall = {};
  run("ax25 bcport loopback on");
  run("ax25 bc ax1");
  EXPECT_THAT(take_sent(), ElementsAre("ax1 NODE-1>ID UI:"));

  run("ifconfig ax0 ax25 bctext \"own text\"");
  run("ax25 bctext common");
  run("ax25 bcinterval 60");
  pass_ms(61'000);
  EXPECT_THAT(take_sent(), ElementsAre("ax1 NODE-1>ID UI:common", "BBS>ID UI:own text"));

  run("ax25 bcport ax1 off");
  pass_ms(30'000);
  run("ax25 bc ax0");
  EXPECT_EQ(run("ax25 bcinterval"), "Broadcast timer 60/60 seconds\n");
  pass_ms(61'000);
  run("ax25 bcinterval 0");
  pass_ms(200'000);
  EXPECT_THAT(take_sent(), ElementsAre("BBS>ID UI:own text", "BBS>ID UI:own text"));
}

TEST_F(Ax25Station, AnInterfaceWithoutCallsignOrDriverIsHarmless) {
  run("ifconfig loopback encap ax25");
  run("ax25 route add peer loopback");
  EXPECT_EQ(result, 0);
  run("ax25 bc loopback");
  EXPECT_EQ(run("ax25 heard loopback"), "");

  auto to_nobody = buf_to_data(build("SABM P"));
  std::fill_n(to_nobody.begin(), callsign_length, 0);
  ax25_input(loopback_iface(), buf_from_data(to_nobody));
  EXPECT_THAT(ax25_links(), IsEmpty());
}

TEST_F(Ax25Station, CallsignSettings) {
  ax25_settings.defaults.bbscall = {};
  attach_port("ax1", "NODE-1", 0x0a000101);
  run("ax25 mycall n0call");
  EXPECT_EQ(run("ax25 bbscall"), "N0CALL\n");
  run("ax25 bbscall n0call-1");
  EXPECT_EQ(ax25_settings.node_prefix, "N0CALL ");
  EXPECT_EQ(run("ifconfig ax0 ax25 bbscall"), "Bbscall BBS\n");
  EXPECT_EQ(run("ifconfig ax1 ax25 bbscall"), "Bbscall N0CALL-1\n");

  run("ax25 mycall toolongcall");
  EXPECT_EQ(result, -1);
  run("ax25 alias hill");
  EXPECT_EQ(ax25_settings.node_prefix, "N0CALL-1 ");
  EXPECT_EQ(run("ax25 alias toolongcall"), "can't set alias\n");
  EXPECT_EQ(run("ax25 alias") + run("ax25 mycall"), "\nN0CALL\n");
}

TEST_F(Ax25Station, CommandAnswers) {
  const std::pair<const char*, const char*> cases[] = {
      {"ax25 paclen 2", "Max frame length (bytes) must be 3..65535\n"},
      {"ifconfig ax0 ax25 maxframe 8", "Window size (frames) must be 1..7\n"},
      {"ax25 paclen 100", ""},
      {"ax25 paclen", "Max frame length (bytes): 100\n"},
      {"ifconfig ax0 ax25 paclen", "Max frame length (bytes): 256\n"},
      {"ifconfig loopback ax25 paclen", "not an AX.25 interface\n"},
      {"ax25 timertype Lin", ""},
      {"ax25 timertype", "AX25 timer type is linear\n"},
      {"ax25 timertype x", "usage: ax25 timertype [original|linear|exponential]\n"},
      {"ax25 bctext", "not set\n"},
      {"ax25 bc", "you need to specify an interface\n"},
      {"ax25 bc loopback", "not an AX.25 interface\n"},
      {"ax25 heard loopback", "Interface loopback not AX.25\n"},
      {"ax25 hport ax0 off", ""},
      {"ax25 heard ax0", "not active\n"},
      {"ax25 route add a-16 ax0", "Bad target a-16\n"},
      {"ax25 route add a ax9", "Interface \"ax9\" unknown\n"},
      {"ax25 route add node ax0", "Failed\n"},
      {"ax25 route add a ax0 1 2 3 4 5 6 7 8", "Too many digipeaters\n"},
      {"ax25 route drop a ax0", "Not in table\n"},
      {"ax25 route x a ax0", "Unknown command x\n"},
      {"ax25 route add a ax0", ""},
      {"ax25 route mode a ax0 x", "Unknown mode x\n"},
      {"ax25 kick ffff", "Not a valid control block\n"},
  };
  for (const auto& [line, answer] : cases) EXPECT_EQ(run(line), answer) << line;
}

}  // namespace
}  // namespace zorv
