/*
 * Types lines at the node's main command table and checks both the result and the text printed.
 * The fixture's run() passes a line to command_parse and then takes the output, so each check sees
 * what its own command printed. The commands work on globals such as the host name, the log and
 * the kind of multitasker, which is why the fixture sets some of them before a test and closes the
 * log after it.
 */
#include <regex>
#include <string>
#include <vector>

#include "mirt/kernel/command/top_level.h"
#include "mirt/kernel/core/machine.h"
#include "mirt/kernel/files/log.h"
#include "mirt/kernel/iface/iface.h"
#include "mirt/kernel/socket/socket.h"
#include "mirt/kernel/station.h"
#include "mirt/script.h"
#include "platform/clock.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

class TopLevelTest : public KernelTest {
 protected:
  // A bare "hostname" prints nothing while no name is set, and "status" counts its elapsed time
  // from node_start_time; the tests below rely on both.
  void SetUp() override {
    host_name.reset();
    node_start_time = pc::now();
  }
  void TearDown() override { run("log off"); }

  // EXPECT is used because GoogleTest's ASSERT macros can't stand in a function that returns a
  // value. The line is added to the message, since many calls share this check.
  std::string run(const std::string& line, int expected = 0) {
    EXPECT_EQ(command_parse(main_commands, line, static_cast<session_entry*>(nullptr)), expected) << line;
    return take_output();
  }
};

TEST_F(TopLevelTest, AScriptReportsFailingAndOverLongLinesAndGoesOn) {
  const std::string long_comment = "#" + std::string(600, 'c');
  write_file("a.vek", "hostname one\nnonsense\n" + long_comment + "\nhostname " + std::string(520, 'h') +
                          "\nhostname two\nhostname last");
  EXPECT_EQ(source_file("a.vek"), 0);
  const std::string output = take_output();
  EXPECT_TRUE(
      output.starts_with("Invalid command. Try HELP.\nERROR - line 2:\nnonsense\n\nERROR - line 3:\n"));
  EXPECT_NE(output.find("ERROR - line 3:\n#ccc"), output.npos);
  EXPECT_NE(output.find("ERROR - line 4:\nhostname hhh"), output.npos);
  EXPECT_EQ(output.find("ERROR - line 5"), output.npos);
  EXPECT_EQ(host_name, "last");

  EXPECT_EQ(source_file("missing.vek"), -1);
  EXPECT_EQ(take_output(), "Can't open missing.vek: No such file or directory\n");
}

TEST_F(TopLevelTest, AScriptThatSourcesItselfStopsAtSixteenDeep) {
  write_file("self.vek", "source self.vek\n");
  EXPECT_EQ(source_file("self.vek"), 0);
  // There is one report and not sixteen, because source_file returns 0 even when a line in the
  // script fails, so the fifteen scripts above see their line succeed.
  const std::string output = take_output();
  // The seventeenth is refused, and the sixteenth reports its line as failing.
  EXPECT_EQ(output, "ERROR - line 1:\nsource self.vek\n\n");
}

TEST_F(TopLevelTest, SettingsShowAndChange) {
  EXPECT_EQ(run("hostname"), "");
  EXPECT_EQ(run("hostname gw.ampr.org"), "");
  EXPECT_EQ(run("hostname"), "gw.ampr.org\n");
  EXPECT_EQ(run("escape"), "Escape char: CTRL-[\n");
  run("escape x");
  EXPECT_EQ(run("escape"), "Escape char: x\n");
  // The parser turns the quoted \033 into character 27, which is CTRL-[, the escape character that
  // the test began with.
  run("escape \"\\033\"");
  EXPECT_EQ(run("wrap 200", 1), "Wrap must be 0..132\n");
  EXPECT_EQ(run("wrap"), "Wrap: 70\n");
}

TEST_F(TopLevelTest, TailShowsTheLastLines) {
  write_file("short", "0123456789");
  EXPECT_EQ(run("tail short"), "0123456789\n");

  std::string lines;
  for (int i = 1; i <= 30; ++i) lines += "line " + std::to_string(i) + "\n";
  write_file("long", lines);
  std::string expected = "\n";
  for (int i = 14; i <= 30; ++i) expected += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(run("tail long"), expected + "\n");

  write_file("big", std::string(5000, 'x') + "\nend");
  // The last 2000 characters are shown, however few lines they hold: 1996 of x, then the newline
  // and "end" make 2000.
  EXPECT_EQ(run("tail big"), std::string(1996, 'x') + "\nend\n");
  EXPECT_EQ(run("tail none", -1), "Can't read none: No such file or directory\n");
}

TEST_F(TopLevelTest, WriteSendsToEachSocketUntilAWordIsNoNumber) {
  Socket first = Socket::adopt(sock_create(sock_family::local, sock_kind::stream));
  Socket second = Socket::adopt(sock_create(sock_family::local, sock_kind::stream));
  run("hostname gw");
  // The word 0 ends the list of sockets and begins the message. Each word is followed by a blank,
  // so one stands before the final newline.
  run("write " + std::to_string(first.number()) + " " + std::to_string(second.number()) + " 0 hello world");
  for (const int s : {first.number(), second.number()}) {
    Packet text;
    ASSERT_GT(sock_recv_buffer(s, &text), 0);
    EXPECT_EQ(buf_to_text(text), "\n*** message from gw:\n0 hello world \n");
  }
}

TEST_F(TopLevelTest, TheNodeLogTakesLinesWhileItIsOpen) {
  log_event(-1, "before");
  EXPECT_EQ(run("log"), "Logging off\n");
  run("log node.log");
  EXPECT_EQ(run("log"), "Logging to node.log\n");
  log_event(-1, "connect %d", 5);
  Socket call = Socket::adopt(sock_create(sock_family::internet, sock_kind::datagram));
  const socket_address peer{.port = 23, .address = 0x2c000001};
  ASSERT_EQ(sock_connect(call, &peer, 16), 0);
  log_event(call, "telnet");
  run("log off");
  log_event(-1, "after");
  // regex_match has to cover the whole file, so it also proves that "before" and "after", logged
  // while the log was closed, left nothing.
  EXPECT_TRUE(std::regex_match(
      read_file("node.log"),
      std::regex("\\w+ \\w+ +\\d+ [\\d:]+ \\d+ - Startup Fri Dec  5 12:00:00 1997\\r\\n\\r\\n"
                 "\\w+ \\w+ +\\d+ [\\d:]+ \\d+ - connect 5\\r\\n"
                 "\\w+ \\w+ +\\d+ [\\d:]+ \\d+ 44\\.0\\.0\\.1:telnet - telnet\\r\\n")));
  EXPECT_EQ(run("log /no/such/dir/log", -1), "Can't open /no/such/dir/log: No such file or directory\n");
  EXPECT_EQ(run("log"), "Logging off\n");
}

TEST_F(TopLevelTest, MtaskMarksAMultitaskerUntilItLooksAgain) {
  run("mtask yes");
  EXPECT_EQ(multitasker_kind, multitasker::set_by_command);
  run("mtask");
  EXPECT_EQ(multitasker_kind, multitasker::none);
}

TEST_F(TopLevelTest, ParamGoesToTheDriverOfTheInterface) {
  iface& radio = iface_attach(iface_new());
  radio.name = "radio";
  EXPECT_EQ(run("param radio", 1), "Not supported\n");
  // The driver gets the words after the interface's name, two for "txdelay 30", and its result
  // becomes the command's, here 3.
  radio.parameter = [](iface& self, Args argv) {
    out_printf("%s %zu %s\n", self.name.c_str(), argv.size(), argv.empty() ? "" : argv[0].c_str());
    return 3;
  };
  EXPECT_EQ(run("param radio txdelay 30", 3), "radio 2 txdelay\n");
  // Interface names are compared with case, so "Radio" does not find "radio".
  EXPECT_EQ(run("param Radio", 1), "Interface Radio unknown\n");
  EXPECT_EQ(run("param", -1), "Usage: param <iface>\n");
}

TEST_F(TopLevelTest, StatusAndHelp) {
  // The seconds and the memory figures are left open; the days, hours and minutes must be zero, as
  // SetUp has just set the start time.
  EXPECT_TRUE(std::regex_search(run("status"), std::regex("Elapsed time    : 0d:00h:00m:\\d\\ds\n"
                                                          "Startup coreleft: \\d+\nCoreleft now    : \\d+\n"
                                                          "DOS Vers.       : 5.0\n\nLoad info   : ")));
  EXPECT_EQ(run("status 1 2 3 4 5 6 7 8").find("Load info"), std::string::npos);
  const std::string help = run("?");
  // Five names to a line, in columns of 15; rows are added as the commands come.
  EXPECT_TRUE(std::regex_search(help, std::regex("^Main commands:\n([^\n]{15}){5}\n")));
  EXPECT_NE(help.find("attach         "), std::string::npos);
}

}  // namespace
}  // namespace mirt
