/*
 * Runs the AX.25 layer on the fixture's interface ax0 and checks where mirt4 behaves in its own
 * way: it treats a DAMA master like any other station, has no t6 setting, and prints the heard
 * list in two columns. Frames are fed in with receive, and the answers are read back as text with
 * take, which also clears them for the next check.
 */
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "mirt/kernel/command/top_level.h"
#include "mirt/kernel/text/text.h"
#include "mirt/net/ax25/commands.h"
#include "mirt/net/ax25/heard.h"
#include "platform/clock.h"
#include "tests/unit/mirt/net/ax25/ax25_fixture.h"

namespace mirt {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

using Mirt4Ax25Test = Ax25Test;

// On a link to a DAMA master a station would stay silent until it is polled. Here the link must
// not be marked so, no parameters may change, and data has to go out unasked.
TEST_F(Mirt4Ax25Test, AMasterIsAPlainStation) {
  ax0.ax25->t2 = 0;
  EXPECT_THAT(receive({"M>MIRT", ax25_control_byte(Ax25Type::sabm, true), 'c', -1, "", true}),
              ElementsAre("MIRT>M UA r+"));
  AXCB* link = ax25_cb_lookup(call("M").data(), call("MIRT").data());
  ASSERT_TRUE(link);
  EXPECT_FALSE(link->dama);
  EXPECT_THAT(params_set(), IsEmpty());
  // What is queued goes without a poll, and T1 polls on its own.
  ax25_send(link, buf_from_data(bytes_of(std::string(256, 'q'))), false);
  EXPECT_THAT(take(), ElementsAre("MIRT>M I00 c " + std::string(256, 'q')));
  EXPECT_TRUE(pass_until([] { return !sent().empty(); }));
  EXPECT_THAT(take(), ElementsAre("MIRT>M RR0 c+"));
  // UI frames go whatever the station is.
  EXPECT_EQ(ax25_send_ui_routed(ax0, call("QST"), Bytes(ax25_iface_call(ax0), 7), ax25_pid::text,
                                buf_from_data(bytes_of("b"))),
            0);
  EXPECT_THAT(take(), ElementsAre("MIRT>QST UI v b"));
}

TEST_F(Mirt4Ax25Test, ThereIsNoT6ToSetOrShow) {
  // The unknown word fails and brings up the list of subcommands, which the test then reads to
  // show that t6 is not among them.
  EXPECT_EQ(command_parse(main_commands, "ax25 t6 ax0", static_cast<session_entry*>(nullptr)), -1);
  std::istringstream listing(take_output());
  std::string heading;
  std::getline(listing, heading);
  EXPECT_EQ(heading, "available subcommands:");
  std::vector<std::string> names;
  for (std::string word; listing >> word;) names.push_back(word);
  EXPECT_EQ(names.size(), 25u);
  EXPECT_EQ(std::count(names.begin(), names.end(), "t6"), 0);

  ax0.ax25->t2 = 0;
  // A link is opened only to have a control block whose timers can be shown.
  receive({"A>MIRT", ax25_control_byte(Ax25Type::sabm, true)});
  AXCB* link = ax25_cb_lookup(call("A").data(), call("MIRT").data());
  ASSERT_TRUE(link);
  show_ax25_control_block(*link);
  const std::string detail = take_output();
  EXPECT_NE(detail.find("T5: -/1 sec\n"), std::string::npos) << detail;
  EXPECT_EQ(detail.find("T6"), std::string::npos) << detail;
}

TEST_F(Mirt4Ax25Test, TheHeardListShowsTwoStationsALineWithoutTraffic) {
  for (const char* station : {"N0B", "N0C", "N0D"})
    ax25_heard_update(ax0, call(station).data(), ax25_pid::text);
  const std::string now = format_ctime(pc::now());
  // The formatted time ends with a line end. An entry in the left column is printed without it and
  // followed by four blanks, while the one in the right column keeps it and so closes the line.
  // With three stations the last is alone on the left, and its line ends after the blanks.
  const std::string left = now.substr(0, now.size() - 1);
  const std::vector<std::string> words = {"heard", "ax0"};
  EXPECT_EQ(ax25_heard_command(words), 0);
  EXPECT_EQ(take_output(),
            "System time: " + now + "Iface: ax0\nCall        heard                       Call       heard\n" +
                "N0B         " + left + "    N0C        " + now + "N0D         " + left + "    \n");
}

}  // namespace
}  // namespace mirt
