/*
 * Runs console commands on a test node and compares their output, their result and the state they
 * leave. The node's clock starts at Friday, 5 December 1997, 12:00:00, and moves when a test
 * passes time or a command pauses, so times in the expected texts are exact. The at tests cover
 * parsing a time, listing, killing, repeating and running late; the others cover settings,
 * scripts, interfaces, memory dumps and status.
 */
#include <map>

#include "platform/clock.h"
#include "platform/drive.h"
#include "tests/unit/zorv/node_test.h"
#include "zorv/kernel/command/at_time.h"
#include "zorv/kernel/station.h"
#include "zorv/kernel/text/text.h"

namespace zorv {
namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

using AtTest = NodeTest;
using ConsoleCommandsTest = NodeTest;

constexpr uint32_t minute_ms = 60'000;

TEST_F(AtTest, TimeForms) {
  const std::time_t now = start_time + 30 * 60 + 2;  // Friday, 12:30:02
  // The number of digits picks the form: minute, hour and minute, weekday in front, or full date.
  // Clock times fall due at second 5, while now+ keeps the current second. The current minute
  // counts as past, so "30" at 12:30:02 means 13:30:05, although 12:30:05 is still ahead.
  const std::pair<const char*, const char*> cases[] = {
      {"31", "Fri Dec  5 12:31:05 1997\n"},         {"30", "Fri Dec  5 13:30:05 1997\n"},
      {"1231", "Fri Dec  5 12:31:05 1997\n"},       {"1230", "Sat Dec  6 12:30:05 1997\n"},
      {"51231", "Fri Dec  5 12:31:05 1997\n"},      {"51230", "Fri Dec 12 12:30:05 1997\n"},
      {"70900", "Sun Dec  7 09:00:05 1997\n"},      {"now+2510", "Sat Dec  6 13:40:02 1997\n"},
      {"6912312359", "Tue Dec 31 23:59:05 2069\n"},
  };
  // A refused time becomes 0 and prints as a date in 1970, which matches no case.
  for (const auto& [text, due] : cases)
    EXPECT_EQ(format_ctime(at_due_time(text, now).value_or(0)), due) << text;

  // Year 70 is refused although 69 above means 2069. 9712051229 is one minute ago, and the last
  // four have a month or day out of range.
  for (const char* text : {"", "5", "60", "2400", "12x0", "-1", "123", "now+10", "now-0010", "7001010000",
                           "9712051229", "9813010000", "9800010000", "9801000000", "9801320000"}) {
    EXPECT_FALSE(at_due_time(text, now)) << text;
  }
  // The time itself parses, as shown above; the command sets the limit.
  EXPECT_EQ(run("at 6912312359 ps"), "Time too far in future.\n");
  EXPECT_THAT(run("at 60 ps"), StartsWith("Usage:\nat yymmddhhmm <cmd>\n"));
  EXPECT_EQ(result, 1);
}

TEST_F(AtTest, JobsAreListedInOrderRunOnceAndCanBeKilled) {
  run("at 1300 \"motd late\"");
  run("at 02 \"mkdir a|b\"");
  run("at 02 \"mkdir c\"");
  // Sorted by due time, and of two jobs due together the newer one comes first.
  EXPECT_EQ(run("at"),
            "List of events:\n"
            "At: Fri Dec  5 12:02:05 1997 - ID:     3 - Command: mkdir c\n"
            "At: Fri Dec  5 12:02:05 1997 - ID:     2 - Command: mkdir a|b\n"
            "At: Fri Dec  5 13:00:05 1997 - ID:     1 - Command: motd late\n");
  // The invalid 0 ends the command, so job 2 is not killed and makes its directory below.
  EXPECT_EQ(run("at k 1 99 0 2"), "at id: 1--Killed.\n  ID 99 not found.\nInvalid ID #.\n");

  // Stops at 12:02:04, one second before the jobs are due.
  pass_ms(2 * minute_ms + 4000);
  EXPECT_FALSE(file_exists("/c"));
  pass_ms(2000);
  EXPECT_TRUE(file_exists("/a|b") && file_exists("/c"));
  EXPECT_EQ(run("at"), "List of events:\n");

  run("at now+0000 \"motd soon\"");
  pass_ms(110);
  EXPECT_EQ(station.motd, "soon\n");
}

TEST_F(AtTest, ARepeatingJobKeepsItsCommand) {
  pc::make_directory("/logs");
  // Each reading of the line takes off one layer of quoting: the job stores "a\\n|b" and the
  // message becomes a\n|b with a real backslash. The second run must start from the stored text
  // again, or it would lose another layer.
  run(R"(at now+0001 "motd \"a\\\\n|b\"+")");
  pass_ms(2 * minute_ms + 1000);
  EXPECT_EQ(station.motd, "a\\n|b\n");
  EXPECT_EQ(read_file("/logs/ 5Dec97"),
            "12:01:00  - AT command: motd \"a\\\\n|b\"+|1+\r\n"
            "12:02:00  - AT command: motd \"a\\\\n|b\"+|2+\r\n");
  EXPECT_THAT(run("at"), EndsWith("12:03:00 1997 - ID:     3 - Command: motd \"a\\\\n|b\"+\n"));
}

TEST_F(AtTest, AJobWaitsForTheCalendar) {
  run("at 1201 \"motd due\"");
  // Sets the clock back to 11:58:00. Three minutes later it is 12:01:00, still before 12:01:05,
  // although more time has passed than the job first had to wait.
  pc::use_manual_clock(start_time - 120);
  pass_ms(3 * minute_ms);
  EXPECT_EQ(station.motd, "");
  pass_ms(7000);
  EXPECT_EQ(station.motd, "due\n");
}

TEST_F(ConsoleCommandsTest, StationSettings) {
  attach_test_iface("if0", "None", 0x0A000001);
  EXPECT_EQ(run("hostname if0"), "Interface address not resolved\n");
  run("hostname gw.n0call.ampr.org.");
  EXPECT_EQ(run("hostname"), "gw.n0call.ampr.org\n");
  run("hostname other");
  // Derived from the first name, without ".ampr.org", and not changed by the second.
  EXPECT_EQ(station.convers_hostname, "gw.n0call");

  run("motd \"QRT at 10\"");
  EXPECT_EQ(run("motd two words"), "Usage: motd \"<your message>\"\n");
  EXPECT_EQ(run("motd"), "QRT at 10\n");
  run("motd \"\"");
  EXPECT_EQ(run("motd"), "");
  EXPECT_EQ(run("third-party"), "Third-Party mail flag: off\n");
}

TEST_F(ConsoleCommandsTest, SourceReportsFailingLinesAndEndsARecursion) {
  write_file("/script", "remark a  \"b  c\"\r\n\r\nnonsense\r\npause 2\r\nremark end");
  EXPECT_EQ(run("source script"),
            "a b  c\nUnknown command; type \"?\" for list\n*** file \"script\", line 3: nonsense\n\nend\n");
  EXPECT_EQ(pc::now(), start_time + 2);

  // The comment is 511 characters long before "remark hidden". A reader that cut the line there
  // would run the rest as a command and count one line too many.
  write_file("/long", "#" + std::string(510, ' ') + "remark hidden\nnonsense\n");
  EXPECT_EQ(run("source long"),
            "Unknown command; type \"?\" for list\n*** file \"long\", line 2: nonsense\n\n");

  write_file("/loop", "remark\nsource loop\n");
  // The second round shows that the nesting depth is given back after the failure. Only the
  // innermost of the levels reports its line.
  for (int twice = 0; twice < 2; ++twice) {
    EXPECT_EQ(run("source loop"), std::string(16, '\n') + "*** file \"loop\", line 2: source loop\n\n");
  }
  EXPECT_EQ(run("source none"), "Can't read none: No such file or directory\n");
}

TEST_F(ConsoleCommandsTest, ParamAndMode) {
  iface& link = attach_test_iface("if0", "None", 0);
  link.ioctl = nullptr;
  EXPECT_EQ(run("param if0"), "Not supported\n");
  // Stands in for a driver: -1 means unsupported, and without a value the current one is returned
  // unchanged.
  link.ioctl = [](iface&, DriverParam parameter, std::optional<int32_t> value) {
    static std::map<DriverParam, int32_t> values{
        {DriverParam::tx_delay, 30}, {DriverParam::speed, 9600}, {DriverParam::kiss_return, 0}};
    if (!values.contains(parameter)) return -1;
    return values[parameter] = value.value_or(values[parameter]);
  };
  // The steps build on one another: the plain listing shows the 50 set first, and it leaves out
  // Return although the driver answers for it.
  const std::pair<const char*, const char*> steps[] = {
      {"param if0 tx 50", "TxDelay: 50\n"},
      {"param if0 10", "Speed: 9600\n"},
      {"param if0 return 1", "Return: 1\n"},
      {"param if0", "TxDelay: 50\nSpeed: 9600\n"},
      {"param if0 persist 1", "Parameter Persist not supported\n"},
      {"param if0 bogus", "Unknown parameter bogus\n"},
      {"param if1", "Interface \"if1\" unknown\n"},
      {"mode if0 Connected", ""},
      {"mode if0", "if0: VC mode\n"},
      {"mod if0 \"\"", "Usage: mod [vc | datagram]\n"},
      {"mode if0 d", ""},
      {"mode if0", "if0: Datagram mode\n"},
  };
  for (const auto& [line, output] : steps) EXPECT_EQ(run(line), output) << line;
}

TEST_F(ConsoleCommandsTest, DumpStaysInsideTheArena) {
  const auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
  const std::string first = run("dump 10:fff0 17");
  EXPECT_THAT(first, HasSubstr("Location 0010:FFF0\n"));
  EXPECT_EQ(lines(first), 4 + 2);
  // "." goes on after whole rows: 0010:FFF0 is 0x100F0, two rows of 16 make 0x10110, which is
  // 1010:0010.
  EXPECT_THAT(run("dump ."), HasSubstr("Location 1010:0010\n"));
  EXPECT_EQ(lines(run("dump ffffffff 256")), 4 + 16);
  EXPECT_EQ(run("dump 0 300"), "Invalid dump range. Valid is 1 to 256\n");
  EXPECT_THAT(run("dump"), StartsWith("Usage:- dump"));
}

TEST_F(ConsoleCommandsTest, StatusListsOpenFiles) {
  run("attended off");
  EXPECT_THAT(run("status"),
              EndsWith("Localtime is UTC+0 minutes\n\nThe station is currently Unattended.\n"));
  // The script lists itself as open: 16 bytes long and at offset 8, just past "status\r\n".
  write_file("/spool/show.vek", "status\r\nremark\r\n");
  EXPECT_THAT(
      run("source /spool/show.vek"),
      EndsWith("-----------------\nSHOW    .VEK       16        8   1 r  0000 drive C:    [zorv]\n\n"));
}

}  // namespace
}  // namespace zorv
