#include "mirt/services/mailbox/user_commands.h"

#include "mirt/kernel/command/top_level.h"
#include "mirt/kernel/station.h"
#include "mirt/net/ax25/address.h"
#include "mirt/net/ax25/route.h"
#include "mirt/services/mailbox/mailbox.h"
#include "platform/drive.h"
#include "tests/unit/mirt/kernel/socket/socket_test.h"

namespace mirt {
namespace {

/// A user whose input is what the test puts into a local pipe, and whose output is the test's.
class MailboxCommandTest : public SocketTest {
 protected:
  MailboxCommandTest() {
    record_.socket = input_;
    record_.name = "alice";
    record_.permissions = 71;
    record_.path = "/pub 7";
    host_name = "node.ampr.org";
    write_file("pub/.keep", "");
    write_file("spool/.keep", "");
    // Sending a file puts a socket in ASCII mode, where a pipe's line end is a line feed.
    sock_set_eol(input_, "\n");
    sock_set_eol(current_process->output, "\n");
  }
  ~MailboxCommandTest() override {
    host_name.reset();
    mbox_sysop_code.reset();
    mbox_log_file.reset();
  }

  line_result run(const std::string& line) {
    record_.line = line;
    return mbox_execute_line(record_);
  }

  const Socket input_ = local();
  mbox_session record_;
};

TEST_F(MailboxCommandTest, TheLineGivesTheTypeLetterAndIdentifiersTheirFlags) {
  const struct {
    const char* line;
    char type_letter;
    line_result result;
    uint16_t sid_flags;
  } cases[] = {
      {"[MIRT-H$]", 'M', line_result::done, sid_mailbox | sid_hierarchical},
      {"[RLI-23-H$]", 'R', line_result::done, sid_mailbox | sid_rli | sid_hierarchical},
      {"[FBB-5]", 'F', line_result::done, sid_mailbox},
      {"[NODASH]", 'N', line_result::done, sid_mailbox},
      {"[x", 'X', line_result::bad_syntax, 0},
      {"  escape", ' ', line_result::done, 0},
      {"du", 'U', line_result::bad_command, 0},
  };
  for (const auto& c : cases) {
    record_.sid_flags = 0;
    EXPECT_EQ(run(c.line), c.result) << c.line;
    EXPECT_EQ(record_.type_letter, c.type_letter) << c.line;
    EXPECT_EQ(record_.sid_flags, c.sid_flags) << c.line;
  }
  take_output();
}

TEST_F(MailboxCommandTest, EscapeSetsAndShowsTheCharacter) {
  const struct {
    const char* line;
    line_result result;
    const char* shown;
  } cases[] = {
      {"escape 01", line_result::done, "The escape character is: CTRL-A\n"},
      {"escape q", line_result::done, "The escape character is: 'q'\n"},
      {"escape 1", line_result::done, "The escape character is: '1'\n"},
      {"escape xy", line_result::bad_syntax, "The escape character is: '1'\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.line), c.result) << c.line;
    take_output();
    run("escape");
    EXPECT_EQ(take_output(), c.shown) << c.line;
  }
}

TEST_F(MailboxCommandTest, ByeQuitsAndTheListShowsOnlyTheLongNames) {
  for (const char* word : {"b", "by", "bye", "quit"}) EXPECT_EQ(run(word), line_result::end_session) << word;
  take_output();
  EXPECT_EQ(run("?"), line_result::done);
  const std::string list = take_output();
  EXPECT_THAT(list, testing::StartsWith("\nAvailable commands:\narea           bye            chat           "
                                        "connect        convers        \n"));
  EXPECT_THAT(list, testing::HasSubstr("?              \n"));
  for (const char* hidden : {"os ", "@ ", "xr ", "*** "})
    EXPECT_THAT(list, testing::Not(testing::HasSubstr(hidden)));
}

TEST_F(MailboxCommandTest, HelpAndInfoShowTheirFiles) {
  write_file("spool/help/escape.hlp", "How to escape\n");
  write_file("spool/help/info.hlp", "About us\n");
  write_file("spool/help/bye.hlp", "Leaving\n");
  const struct {
    const char* line;
    const char* output;
  } cases[] = {
      {"help escape", "\nHow to escape\n\n"}, {"help b", "\nLeaving\n\n"},
      {"help zz", "No help available\n"},     {"help", "No help available\n"},
      {"info", "Info:\nAbout us\n\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.line), line_result::done) << c.line;
    EXPECT_EQ(take_output(), c.output) << c.line;
  }
}

TEST_F(MailboxCommandTest, DownloadSendsTextOrUuencodesWithinTheUsersDirectory) {
  write_file("pub/six.bin", "abcdef");
  mbox_log_file = "/spool/node.log";
  EXPECT_EQ(run("du six.bin"), line_result::done);
  EXPECT_EQ(receive(input_), "\nbegin 755 six.bin\n&86)C9&5F\n \nend\nsize 6\n\n");
  EXPECT_EQ(read_file("spool/node.log"), "Fri Dec  5 12:00:00 1997 - MBOX download U /pub/six.bin\r\n");
  EXPECT_EQ(run("d six.bin"), line_result::done);
  EXPECT_EQ(receive(input_), "abcdef");
  EXPECT_EQ(take_output(), "");

  EXPECT_EQ(run("d ../etc/secret"), line_result::done);
  EXPECT_EQ(run("d missing"), line_result::done);
  EXPECT_EQ(receive(input_), "503 Fatal error FILE /pub/missing\n");
  EXPECT_EQ(take_output(), "Permission denied\n");
}

TEST_F(MailboxCommandTest, UploadKeepsWholeLinesAndAnAbortLeavesNoFile) {
  const std::string long_line(300, 'x');
  const struct {
    std::string input;
    std::string output;
    std::optional<std::string> file;
  } cases[] = {
      {"one\r\x1a\r", "", "one\r\n"},
      {"one\r/EX\r", "", "one\r\n"},
      {long_line + "\r.\r", "", long_line + "\r\n"},
      {std::string(255, 'y') + ".\r.\r", "", std::string(255, 'y') + ".\r\n"},
      {std::string(255, 'z') + "\rnext\r.\r", "", std::string(255, 'z') + "\r\nnext\r\n"},
      {"one\r\x01\r", "*** aborted\n", std::nullopt},
  };
  for (const auto& c : cases) {
    send(input_, c.input);
    EXPECT_EQ(run("upload new.txt"), line_result::done);
    EXPECT_EQ(take_output(), "Send file. Terminate with /EX or ^Z in first column (^A aborts)\n" + c.output);
    if (c.file) {
      EXPECT_EQ(read_file("pub/new.txt"), *c.file);
    } else {
      EXPECT_FALSE(file_exists("pub/new.txt"));
    }
  }
}

TEST_F(MailboxCommandTest, AFailedUploadReadsOnToItsEndAndLeavesNoFile) {
  send(input_, "first line\rsecond\r***END\rescape\r");
  pc::fail_writes_after(4);
  EXPECT_EQ(run("upload new.txt"), line_result::done);
  pc::fail_writes_after(std::nullopt);
  EXPECT_THAT(take_output(), testing::EndsWith("*** aborted\n"));
  EXPECT_FALSE(file_exists("pub/new.txt"));
  std::string next;
  EXPECT_EQ(mbox_getline(input_, &next, 128, -1), 6);
  EXPECT_EQ(next, "escape");

  write_file("pub/sub", "");
  EXPECT_EQ(run("upload sub/x"), line_result::done);
  EXPECT_EQ(receive(input_), "503 Fatal error FILE /pub/sub/x\n");
}

TEST_F(MailboxCommandTest, TheLineReaderDropsTelnetCommandsAndKeepsALineEndAtTheLimit) {
  std::string line;
  bool cut = false;
  send(input_,
       "a\xff\xfb\x01"
       "b\xff\xff"
       "c\r");
  EXPECT_EQ(mbox_getline(input_, &line, 128, -1), 4);
  EXPECT_EQ(line,
            "ab\xff"
            "c");
  send(input_, "abcd\r\nef\n");
  EXPECT_EQ(mbox_getline(input_, &line, 5, -1, &cut), 4);
  EXPECT_TRUE(cut);
  EXPECT_EQ(mbox_getline(input_, &line, 5, -1, &cut), 0);
  EXPECT_FALSE(cut);
  EXPECT_EQ(mbox_getline(input_, &line, 5, -1, &cut), 2);
  EXPECT_EQ(line, "ef");
  send(input_, "ab\x18rest\r");
  EXPECT_EQ(mbox_getline(input_, &line, 128, 0x18), -2);
  send(input_, "z\r");
  EXPECT_EQ(mbox_getline(input_, &line, 128, -1), 1);
  EXPECT_EQ(mbox_getline(input_, nullptr, 128, -1), 0);
}

TEST_F(MailboxCommandTest, TheChallengeOpensTheConsoleToTheSysopOnly) {
  record_.permissions = 7;
  EXPECT_EQ(run("@"), line_result::done);
  EXPECT_EQ(take_output(), "Permission denied\n");

  record_.permissions = 71;
  mbox_sysop_code = "13579";
  line_result result = line_result::bad_command;
  spawn([&] { result = run("@"); });
  const std::string digits = take_output();
  ASSERT_EQ(digits.size(), 20u);
  long answer = 0;
  for (size_t i = 0; i < 5; ++i) answer += (digits[7 + i] - '0') * ("13579"[i] - '0');
  // Any answer of the second group serves; a group of zeros gives no answer.
  if (answer == 0) GTEST_SKIP();
  send(input_, std::to_string(answer) + "\r");
  EXPECT_EQ(take_output(), "Net> ");
  send(input_, "hostname\r");
  EXPECT_EQ(take_output(), "node.ampr.org\nNet> ");
  send(input_, "\x18");
  settle();
  EXPECT_EQ(result, line_result::done);
}

TEST_F(MailboxCommandTest, AWrongAnswerIsRefused) {
  mbox_sysop_code = "13579";
  send(input_, "0\r");
  EXPECT_EQ(run("@"), line_result::done);
  EXPECT_THAT(take_output(), testing::EndsWith("\nPermission denied\n"));
}

TEST_F(MailboxCommandTest, WhatListsTheUsersDirectoryButNotForGuests) {
  write_file("pub/a.txt", "1");
  EXPECT_EQ(run("what"), line_result::done);
  EXPECT_THAT(take_output(), testing::HasSubstr("a.txt"));
  record_.guest = guest_bbs;
  EXPECT_EQ(run("what"), line_result::done);
  EXPECT_EQ(take_output(), "");
}

TEST_F(MailboxCommandTest, PathShowsTheRoutesOfStations) {
  Ax25Address call{};
  ax25_text_to_addr(call, "N0ABC-2");
  ax25_route_lookup(call.data(), true)->time = static_cast<uint32_t>(start_time);
  EXPECT_EQ(run("path"), line_result::done);
  EXPECT_EQ(take_output(), "Destinations:\nN0ABC-2    \n");
  EXPECT_EQ(run("path n0abc-2 n0abc toolongcall"), line_result::done);
  EXPECT_EQ(take_output(),
            " Date    GMT  Interface      Path\n 5-Dec  12:00  ???          N0ABC-2\n"
            "No route to N0ABC\nNo route to TOOLONGCALL\n");
}

TEST_F(MailboxCommandTest, TheSettingsOfTheConsole) {
  const struct {
    const char* line;
    const char* output;
  } cases[] = {
      {"mbox maxmsg", "Max msgs per area: 200\n"},
      {"mbox motd one two three", ""},
      {"mbox motd", "one two three \n"},
      {"mbox motd x", ""},
      {"mbox motd", ""},
      {"mbox log yes", ""},
      {"mbox log", "MBLog to /spool/node.log\n"},
      {"mbox log off", ""},
      {"mbox log", "MBLog off\n"},
      {"mbox finfo", ""},
      {"mbox finfo 123456789012345678901234567890", ""},
      {"mbox finfo", "Fwd Info: 123456789012345678901234\n"},
      {"mbox fnic ab", ""},
      {"mbox fnic", "FNIC id: ab\n"},
      {"mbox remote host.net", ""},
      {"mbox remote", "host.net\n"},
      {"thirdparty", "Third-Party Mail: on\n"},
      {"bell 11", "Bell must be 0..10\n"},
      {"bell", "Bell: 2\n"},
      {"attended", "Attended: on\n"},
      {"motd hello there", ""},
      {"motd", "hello there \n"},
      {"mbox status", "User       State    S#  Where\n"},
  };
  for (const auto& c : cases) {
    command_parse(main_commands, c.line, static_cast<session_entry*>(nullptr));
    EXPECT_EQ(take_output(), c.output) << c.line;
  }
  for (const char* ignored : {"setsysop 1234", "setsysop 00000", "setsysop 123456"}) {
    command_parse(main_commands, ignored, static_cast<session_entry*>(nullptr));
    EXPECT_FALSE(mbox_sysop_code) << ignored;
  }
  command_parse(main_commands, "setsysop 01234", static_cast<session_entry*>(nullptr));
  EXPECT_EQ(mbox_sysop_code, "01234");
  command_parse(main_commands, "sysop 11111", static_cast<session_entry*>(nullptr));
  EXPECT_EQ(take_output(), "10\n");
  EXPECT_EQ(run("xr other"), line_result::done);
  record_.permissions = 7;
  EXPECT_EQ(run("xr"), line_result::done);
  EXPECT_EQ(take_output(), "Permission denied\n");
  EXPECT_EQ(mbox_remote_host, "other");
}

}  // namespace
}  // namespace mirt
