/*
 * Runs the ax25 command line against a made-up interface and judges it by return code, printed
 * text and the state it leaves behind. The fixture attaches ax0 with its parameters and heard list
 * set up, and detaches it at the end. Tests feed lines through run(), which parses them and hands
 * back what was printed, then compare that text with globals such as the beacon text or with the
 * fields of ax0. Timed behaviour is driven by pass_ms(), so dates and beacons depend on simulated
 * time.
 */
#include "mirt/net/ax25/commands.h"

#include <string>

#include "mirt/kernel/command/top_level.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/pc/irq.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/ax25/address.h"
#include "mirt/net/ax25/ax25.h"
#include "mirt/net/ax25/beacon.h"
#include "mirt/net/ax25/heard.h"
#include "mirt/net/ax25/route.h"
#include "mirt/net/kiss/framing.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

std::array<uint8_t, 7> address(const char* text) {
  std::array<uint8_t, 7> bytes{};
  EXPECT_EQ(ax25_text_to_addr(bytes, text), 0);
  return bytes;
}

/// An AX.25 interface whose line is a list of frames.
class Ax25CommandTest : public KernelTest {
 protected:
  Ax25CommandTest() {
    // The call must be set first: the interface's hardware address is copied from ax25_mycall
    // below, and would otherwise hold whatever was there before.
    run("ax25 mycall N0AAA");
    Owned<iface> record = iface_new();
    record->name = "ax0";
    set_encapsulation(*record, "AX25");
    record->hardware_address.assign(ax25_mycall.begin(), ax25_mycall.end());
    ax25_heard_init(*record);
    ax25_params_default(*record);
    ax0 = &iface_attach(std::move(record));
  }
  ~Ax25CommandTest() override { iface_detach(*ax0); }

  // Takes the output after each line, so that one command's text does not run into the next. The
  // line is added to a failure message, which tells apart the cases run in a loop.
  std::string run(const std::string& line, int expected = 0) {
    EXPECT_EQ(command_parse(main_commands, line, static_cast<session_entry*>(nullptr)), expected) << line;
    return take_output();
  }

  iface* ax0;
};

TEST_F(Ax25CommandTest, ParametersKeepTheirBoundsWhichMayHangOnEachOther) {
  EXPECT_EQ(run("ax25 t1 ax0"), "T1init: 10\n");
  const std::pair<const char*, const char*> refused[] = {
      {"ax25 t1 ax0 31", "T1init must be 3..30\n"},
      {"ax25 t2 ax0 6", "T2init must be 0..5\n"},
      {"ax25 window ax0 100", "Axwindow must be 128..2048\n"},
      {"ax25 paclen ax0 2", "Paclen must be 3..2048\n"},
      {"ax25 maxframe ax0 8", "Maxframe must be 1..7\n"},
      {"ax25 t4 ax0 19", "T4init must be 20..200\n"},
  };
  for (const auto& [line, message] : refused) EXPECT_EQ(run(line, 1), message);
  EXPECT_EQ(ax0->ax25->t1, 10);
  run("ax25 t1 ax0 20");
  // T2's upper bound moves with T1. At T1 10 the limit was 5 and 6 was refused; with T1 now 20,
  // the same command takes 10.
  run("ax25 t2 ax0 10");
  EXPECT_EQ(ax0->ax25->t2, 10);
  run("ax25 t3disc ax0 off");
  EXPECT_EQ(ax0->ax25->t3disc, 0);
  EXPECT_EQ(run("ax25 t3disc ax0"), "T3disc: off\n");
  EXPECT_EQ(run("ax25 t1 loopback", -1), "Interface loopback not AX25\n");
  EXPECT_EQ(run("ax25 t1 nothere", -1), "Interface nothere unknown\n");
  EXPECT_EQ(run("ax25 t1", -1).substr(0, 6), "Usage:");
}

TEST_F(Ax25CommandTest, BeaconTextIsCutAtAWordAndAShortOneClears) {
  run("ax25 bctext hello world");
  EXPECT_EQ(ax25_beacon_text, "hello world \r");
  EXPECT_EQ(run("ax25 bctext"), "hello world \r\n");
  std::string many = "ax25 bctext";
  // Nineteen words of 18 letters with a space each make 361 characters, well past the 256 allowed.
  for (int i = 0; i < 19; ++i) many += " " + std::string(18, 'a' + i);
  run(many);
  EXPECT_LE(ax25_beacon_text.size(), 256u);
  EXPECT_EQ(ax25_beacon_text.back(), '\r');
  // A kept word takes 19 characters with its space, and the carriage return adds one: 13 words
  // would give 13 * 19 + 1 = 248, remainder 1. A word cut in the middle would leave another
  // remainder.
  EXPECT_EQ(ax25_beacon_text.size() % 19, 1u) << "whole words only";
  run("ax25 bctext hi");
  EXPECT_EQ(ax25_beacon_text, "");
  EXPECT_EQ(run("ax25 bcinterval"), "ID timer 0/0 s\n");
}

TEST_F(Ax25CommandTest, TheBeaconGoesOutOnItsIntervalUntilItIsStopped) {
  // Static, so that the lambda below can reach it without a capture; it outlives the test and is
  // therefore emptied first.
  static std::vector<std::string> sent;
  sent.clear();
  ax0->raw_output = [](iface&, Packet frame) {
    sent.push_back(buf_to_text(frame));
    return 0;
  };
  run("ax25 bcinterval 60");
  pass_ms(61'000);
  EXPECT_TRUE(sent.empty()) << "no text, no beacon";
  run("ax25 bctext node here");
  // The timer has run 61 s, so 60 s more cross one further expiry, at about 120 s, and just one
  // frame is due.
  pass_ms(60'000);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].starts_with(std::string(text_of(address("ID"))).substr(0, 6)));
  EXPECT_TRUE(sent[0].ends_with("\x03\xF0node here \r"));
  EXPECT_EQ(run("ax25 bcinterval").substr(0, 9), "ID timer ");
  run("ax25 bcinterval 0");
  pass_ms(120'000);
  EXPECT_EQ(sent.size(), 1u);
  run("ax25 bc ax0");
  EXPECT_EQ(sent.size(), 2u);
}

TEST_F(Ax25CommandTest, BadCallsAndBlocksAreRefused) {
  EXPECT_EQ(run("ax25 bud TOOLONGCALL", 1), "Invalid call TOOLONGCALL\n");
  run("ax25 bud N0BAD-3");
  // The SSID does not count in the ignore list: the entry was made for -3 and -7 is found.
  EXPECT_EQ(ax25_ignore_lookup(address("N0BAD-7").data(), false), 1);
  for (const char* line : {"ax25 close 1234", "ax25 reset 1234", "ax25 kick 0", "ax25 status 99"}) {
    EXPECT_EQ(run(line, 1), "Not a valid control block\n");
  }
  EXPECT_EQ(run("ax25 mycall TOOLONGCALL", 1), "");
  EXPECT_EQ(run("ax25 status"), "&AXCB    Rcv-Q Snd-Q  Local     Remote    Iface     State\n");

  // The listener's block is the listener's: only stopping the listener ends it.
  AXCB* listener =
      ax25_open(nullptr, ax25_mycall.data(), nullptr, ax25_mode::listen_clone, nullptr, nullptr, nullptr, 0);
  ASSERT_TRUE(listener);
  const auto handle = static_cast<unsigned long>(ptr_to_long(listener));
  for (const char* word : {"close", "reset"}) {
    EXPECT_EQ(run(strprintf("ax25 %s %lx", word, handle), 1), "Not a valid control block\n");
  }
  EXPECT_EQ(run(strprintf("ax25 kick %lx", handle)), "");
  EXPECT_EQ(run(strprintf("ax25 status %lx", handle)), "");
  // The listener's row has nothing between the handle and the state: %54s pads the ten characters
  // of the state with 44 blanks.
  EXPECT_EQ(run("ax25 status"), "&AXCB    Rcv-Q Snd-Q  Local     Remote    Iface     State\n" +
                                    strprintf("%8lx%54s\n", handle, "Listen (S)"));
  ax25_free_cb(listener);
}

TEST_F(Ax25CommandTest, HeardListsCountReplaceTheOldestAndSkipTheNodesOwnCall) {
  ax25_heard_update(*ax0, address("N0BBB").data(), 0xF0);
  // This frame joins the entry of the first: the count becomes 2, and the traffic shown is TCP/IP,
  // from the second identifier.
  ax25_heard_update(*ax0, address("N0BBB").data(), 0xCC);
  ax25_heard_update(*ax0, address("N0AAA").data(), 0xF0);
  const std::string shown = run("ax25 heard ax0");
  EXPECT_NE(shown.find("Iface: ax0\nCall        Last Heard                  Traffic    Packets        \n"
                       "N0BBB       Fri Dec  5 12:00:00 1997    TCP/IP     2              \n"),
            std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("N0AAA "), std::string::npos);

  run("ax25 maxheard ax0 2");
  ax25_heard_update(*ax0, address("N0BBB").data(), 0);
  pass_ms(2000);
  ax25_heard_update(*ax0, address("N0CCC").data(), 0);
  pass_ms(2000);
  // The list holds two, heard at 12:00:00 and 12:00:02, so this third call at 12:00:04 pushes out
  // N0BBB, the one silent longest.
  ax25_heard_update(*ax0, address("N0DDD").data(), 0);
  const std::string replaced = run("ax25 heard ax0");
  EXPECT_EQ(replaced.find("N0BBB"), std::string::npos) << replaced;
  EXPECT_NE(replaced.find("N0DDD       Fri Dec  5 12:00:04 1997    AX.25      1"), std::string::npos)
      << replaced;
  EXPECT_EQ(run("ax25 maxheard ax0"), "Maxheard: 2\n");

  ax0->frames_sent = 5;
  run("ax25 flush");
  EXPECT_EQ(ax0->heard_count, 0);
  EXPECT_EQ(ax0->frames_sent, 0u);
  run("ax25 maxheard ax0 0");
  EXPECT_EQ(ax0->heard_size, 1);
}

TEST_F(Ax25CommandTest, RoutesAreAddedListedAndCounted) {
  EXPECT_EQ(run("ax25 route add permanent ax0 default"), "");
  EXPECT_EQ(ax25_default_iface, ax0);
  EXPECT_EQ(run("ax25 route add ax0 N0FAR via N0MID"), "");
  EXPECT_EQ(run("ax25 route add ax0 N0FAR v 1 2 3 4 5 6 7 8 9", 1), "Max 8 digis\n");
  EXPECT_EQ(run("ax25 route add ax0 via", 1), "Missing call\n");
  // Only the lower-case words stand for "via".
  EXPECT_EQ(run("ax25 route add ax0 N0X VIA"), "");
  const std::string listed = run("ax25 route list N0FAR NOBODY N0X");
  EXPECT_NE(listed.find("N0X via VIA\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find(" 5-Dec  12:00  ax0          N0FAR via N0MID\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find("*** no route to NOBODY\n"), std::string::npos);
  EXPECT_EQ(run("ax25 route"), "Interface  Count\n* ax0          4\n  total        4\n");
  EXPECT_EQ(run("ax25 route hold 121", 1), "Holdtime (days) must be 1..120\n");
  run("ax25 route hold 7");
  // Typed in days, kept in seconds: 7 * 86400 = 604800.
  EXPECT_EQ(ax25_route_holdtime, 7u * 86400);
}

}  // namespace
}  // namespace mirt
