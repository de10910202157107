/*
 * Tests the path settings, the guarded opening of files, the daily log, temporary names, the users
 * file and the file commands. Files are set up with write_file(), commands go through run(), and
 * the checks compare the printed text, the value left in result and the files themselves. The
 * current directory, the root paths and the environment persist from one step to the next, so the
 * steps of a test depend on their order.
 */
#include <cstdlib>

#include "platform/clock.h"
#include "tests/unit/zorv/node_test.h"
#include "zorv/kernel/console/session.h"
#include "zorv/kernel/files/directory.h"
#include "zorv/kernel/files/guarded.h"
#include "zorv/kernel/files/log.h"
#include "zorv/kernel/files/paths.h"
#include "zorv/kernel/files/temporary.h"
#include "zorv/kernel/files/users.h"

namespace zorv {
namespace {

using testing::ContainsRegex;

/// The console gets sockets of its own, so the test is a remote sysop, for whom the pager just prints.
class FilesTest : public NodeTest {
 protected:
  FilesTest() {
    const Redirection keep(current_process->input, current_process->output);
    sessions_start(false);
  }
};

TEST_F(FilesTest, RootDirectoryAndPathFile) {
  set_root_paths("c:\\vek\\");
  EXPECT_EQ(paths.Mailqueue, "c:/vek/spool/mqueue/*.wrk");

  write_file("/paths",
             "# Alias=/no\r\n\n LogsDir\t=  d:/logs and more\r\nnonsense\nalias=/no\nDfile=\nOnexit=bye");
  testing::internal::CaptureStdout();
  read_path_config("\\missing");
  read_path_config("\\paths");
  // Too late once a path file has been read: it prints the last message and changes nothing.
  set_root_paths("/late");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Cannot open /missing\nNeed '=', line 4 of /paths.\n-f option used, -d ignored !\n");
  EXPECT_EQ(paths.LogsDir, "d:/logs");
  EXPECT_EQ(paths.Onexit, "bye");
  EXPECT_EQ(paths.Alias, "c:/vek/alias");
  EXPECT_EQ(paths.Dfile, "c:/vek/domain.txt");
}

TEST_F(FilesTest, DeviceNamesAreRefused) {
  for (const char* path : {"com1.txt", "/spool/NUL", "\\spool\\prn:", ".hidden", "clock$.a.b"}) {
    // Creates the file first, so that a refusal to read it cannot come from its absence.
    write_file(path, "");
    EXPECT_FALSE(fopen_guarded(path, "r")) << path;
    EXPECT_FALSE(fopen_guarded(path, "w")) << path;
  }
  // Begins like a device name, but the whole part before the dot is compared.
  EXPECT_TRUE(fopen_guarded("console.txt", "w"));
}

TEST_F(FilesTest, LogHasAFileForEachDay) {
  pc::make_directory("/logs");
  log_event(-1, "%d%%", 100);
  run("log off");
  log_event(-1, "unheard");
  run("log on");
  // The day is padded with a blank to two places. The exact match also proves that nothing was
  // written while the log was off.
  EXPECT_EQ(read_file("/logs/ 5Dec97"), "12:00:00  - 100%\r\n");

  pc::use_manual_clock(start_time + 5 * 86400);
  log_event(-1, "later");
  EXPECT_EQ(read_file("/logs/10Dec97"), "12:00:00  - later\r\n");
  // Leaves the root, so that taillog has to find the log without help from the current directory.
  run("cd spool");
  EXPECT_EQ(run("taillog"), "12:00:00  - later\n\n");
}

TEST_F(FilesTest, TemporaryNamesSkipThoseInUse) {
  unsetenv("TMP");
  EXPECT_EQ(temp_name_next(), "/TMP1.$$$");
  setenv("TMP", "C:\\TEMP\\", 1);
  // Number 1 has been given out and this file occupies number 2, though in lower case, so the next
  // name is TMP3.
  write_file("/temp/tmp2.$$$", "");
  {
    const NamedTempFile named;
    EXPECT_EQ(named.name(), "C:\\TEMP\\TMP3.$$$");
    EXPECT_TRUE(temp_file_open());
    // The unnamed file opened above is already gone, and the named one follows at the end of this
    // block.
    EXPECT_EQ(dir_listing("/temp", Listing::names), "tmp2.$$$\ntmp3.$$$\n");
  }
  EXPECT_EQ(dir_listing("/temp", Listing::names), "tmp2.$$$\n");
}

class UsersTest : public NodeTest {
 protected:
  UsersTest() {
    // The first comment is 127 characters long before eve begins. Reading in pieces of that size
    // would take its tail for a user with full rights. The line of long shows the other side: its
    // number comes after 130 characters, and the user is refused.
    write_file("/ftpusers", "#" + std::string(126, ' ') + " eve * / 127\n" +
                                "  # carol * / 127\n"
                                "univperm * /pub 1\r\n"
                                "ax25perm * /radio 0X3B\n"
                                "Bob\tsecret  \\pub;a.b 3\t=/home/bob 7\n"
                                "nopath secret\n"
                                "barred * / -1\n"
                                "long * /" +
                                std::string(122, 'x') +
                                " 12345\n"
                                "peer pw / 0x100 10.0.0.9");
  }

  /// -1 for a refusal.
  static int64_t rights(const char* name, std::optional<std::string_view> password, PermissionWord service) {
    const auto found = user_permissions_lookup(name, password, service);
    return found ? int64_t{found->permissions} : -1;
  }
};

TEST_F(UsersTest, RightsComeFromTheUsersLineOrADefault) {
  using enum PermissionWord;
  // A listed name is not passed on to the defaults when its line fails: nopath and barred are
  // refused, while eve and carol, who stand in comments, get the 1 of univperm. Names ignore case,
  // passwords do not. The default entries are no users themselves, so AX25perm gets 1 at ftpperm
  // and not 0x3B.
  const struct {
    const char* name;
    // No value means that no password was given at all, which is not the same as an empty one: bob
    // gets his 3 under ax25perm without any, but an empty one is refused.
    std::optional<std::string_view> password;
    PermissionWord service;
    int64_t permissions;
  } cases[] = {
      {"BOB", "secret", ftpperm, 3},
      {"bob", "SECRET", ftpperm, -1},
      {"bob", "", tcpperm, -1},
      {"bob", std::nullopt, ax25perm, 3},
      {"guest", std::nullopt, ax25perm, 0x3B},
      {"guest", "x", tcpperm, 1},
      {"anonymous", "x", ftpperm, 1},
      {"anonymous", "x", tcpperm, -1},
      {"AX25perm", "x", ftpperm, 1},
      {"eve", "x", ftpperm, 1},
      {"carol", "x", ftpperm, 1},
      {"nopath", "secret", ftpperm, -1},
      {"barred", "x", ftpperm, -1},
      {"long", "x", ftpperm, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(rights(c.name, c.password, c.service), c.permissions) << c.name;

  const auto bob = user_permissions_lookup("bob", "secret", ftpperm);
  // Backslashes and the dot in a path become slashes, the tab becomes a blank, and the equals sign
  // becomes a tab.
  EXPECT_EQ(bob->granted_paths, "/pub;a/b 3 \t/home/bob 7");
  EXPECT_FALSE(bob->anonymous);
  EXPECT_TRUE(user_permissions_lookup("guest", "", ftpperm)->anonymous);

  const auto peer = ppp_user_lookup("PEER");
  EXPECT_EQ(std::tie(peer->password, peer->permissions, peer->address), std::tuple("pw", 0x100u, "10.0.0.9"));
  EXPECT_EQ(ppp_user_lookup("ax25perm")->permissions, 1u);
  EXPECT_TRUE(ppp_user_lookup("a-long-name"));
  EXPECT_FALSE(ppp_user_lookup("nopath"));
}

TEST_F(UsersTest, TheEnvironmentsSysopNeedsItsPassword) {
  constexpr auto service = PermissionWord::tcpperm;
  // Without the users file, rights can come from the environment alone.
  pc::remove_file("/ftpusers");
  setenv("VEKSYSOP", "Op", 1);
  // An empty password in the environment must not let anybody in, not even with an empty answer.
  setenv("VEKPASSWD", "", 1);
  EXPECT_EQ(rights("Op", "", service), -1);
  setenv("VEKPASSWD", "pw", 1);
  EXPECT_EQ(rights("Op", "pw", service), 0x407F);
  // Unlike names in the users file, this one is compared with its case.
  EXPECT_EQ(rights("op", "pw", service), -1);
  EXPECT_EQ(rights("Op", std::nullopt, service), -1);
  setenv("VEKPRIVS", "0x47", 1);
  EXPECT_EQ(rights("Op", "pw", service), 0x47);
}

TEST_F(FilesTest, Listings) {
  write_file("/d/A.txt", std::string(1234567, 'x'));
  write_file("/d/a.zip", "");
  write_file("/d/a-very-long-name.txt", "x");
  write_file("/d/.hidden", "");
  pc::make_directory("/d/Sub");
  EXPECT_EQ(dir_listing("/d", Listing::names), "a.zip\na.txt\na-very-long-name.txt\nsub/\n");

  const std::string time = "[ 1-2][0-9]:[0-9]{2} [ 1][0-9]/[0-9]{2}/[0-9]{2}";
  const std::string space = " [0-9,]+ bytes free. Disk size [0-9,]+ bytes.\n$";
  // A name fills 12 columns and a size 11, aligned right: a.zip has 7 + 10 = 17 blanks before its
  // 0. The 20 characters of the long name push the rest along, leaving the 10 blanks of the size.
  // A directory has no size, yet it counts as one of the 4 files.
  EXPECT_THAT(run("dir \\d\\"), ContainsRegex("^a.zip {17}0 " + time + "   a.txt {9}1,234,567 " + time +
                                              "\na-very-long-name.txt {10}1 " + time + "   sub/ {20}" + time +
                                              "\n4 files\\." + space));
  run("cd d");
  EXPECT_THAT(run("dir *.zip"), ContainsRegex(time + "   \n1 file\\." + space));
  EXPECT_THAT(run("dir sub"), ContainsRegex("^No files\\." + space));
  // The listings must not leave temporary files behind.
  EXPECT_THAT(pc::find_files("/tmp*.$$$"), testing::IsEmpty());

  EXPECT_EQ(dir_listing_to_socket("/d/s*", Listing::names).read_line(), "sub/\n");
  // With the disk full in the middle of a listing, no socket is returned, rather than one with
  // half the names.
  pc::fail_writes_after(3);
  EXPECT_FALSE(dir_listing_to_socket("/d", Listing::names));
}

TEST_F(FilesTest, CommandsWorkInTheCurrentDirectory) {
  write_file("/d/file", "text");
  // Each step builds on those before. Copying a file onto itself under another spelling must fail
  // and spare its text, which "more moved" prints later. The delete takes d/f* literally and
  // reports it, but still removes the second file, or the last rmdir would fail.
  const struct {
    const char *line, *output;
    int result;
  } steps[] = {
      {"pwd", "Local Directory - c:/\n", 0},
      {"cd d", "Local Directory - c:/d\n", 0},
      {"cd file", "Invalid Drive/Directory - file\n", 1},
      {"cd a:", "Invalid Drive/Directory - a:\n", 1},
      {"mkdir sub", "", 0},
      {"mkdir SUB", "Can't make c:/d/SUB: File exists\n", 1},
      {"cd c:sub", "Local Directory - c:/d/sub\n", 0},
      {"copy ..\\file copy", "", 0},
      {"copy nul x", "Can't open c:/d/sub/nul: Permission denied\n", 1},
      {"copy copy /none/x", "Can't open /none/x: No such file or directory\n", 1},
      {"copy copy /D/./sub/COPY", "Copy failed!\n", 1},
      {"rename copy ../file", "Can't rename: File exists\n", 1},
      {"rename copy moved", "", 0},
      {"more moved", "text", 0},
      {"cd \\", "Local Directory - c:/\n", 0},
      {"rmdir d/sub", "Can't remove c:/d/sub: Directory not empty\n", 1},
      {"delete d/f* d/sub/moved", "Can't delete c:/d/f*: No such file or directory\n", 1},
      {"rmdir d/sub", "", 0},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(run(step.line), step.output) << step.line;
    EXPECT_EQ(result, step.result) << step.line;
  }
}

TEST_F(FilesTest, CopyIsExactOrSaysThatItFailed) {
  std::string bytes;
  // The values 0 to 26 include the null, both line end characters and 26, the end-of-file mark of
  // DOS text files, so a copy in text mode would not be exact.
  for (int i = 0; i < 1024; ++i) bytes += static_cast<char>(i % 27);
  write_file("/from", bytes);
  EXPECT_EQ(run("copy from to"), "");
  EXPECT_EQ(read_file("/to"), bytes);

  // One byte short of the 1024, so that just the very last one fails.
  pc::fail_writes_after(1023);
  EXPECT_EQ(run("copy from to"), "Copy failed!\n");
  EXPECT_EQ(result, 1);
}

TEST_F(FilesTest, MoreSearchesAndTailShowsTheEnd) {
  const std::string long_line = "line 7 " + std::string(200, '.') + "\n";
  std::string text = long_line;
  for (int i = 1; i <= 400; ++i) text += "line " + std::to_string(i) + "\r\n";
  write_file("/text", text);
  write_file("/short", "a\nb\n");

  EXPECT_EQ(run("more text \"line 7 \""), long_line);
  EXPECT_EQ(run("more text 40"), "line 40\nline 140\nline 240\nline 340\nline 400\n");
  // The tail holds 15 lines, 386 to 400, and starts with the line end of the one before. A shorter
  // file is shown from its beginning.
  EXPECT_THAT(run("tail text"), ContainsRegex("^\nline 386\n.*line 400\n\n$"));
  EXPECT_EQ(run("tail short"), "a\nb\n\n");
  EXPECT_EQ(run("more none"), "Can't read c:/none: No such file or directory\n");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(run("tail spool"), "Can't read c:/spool: Is a directory\n");
  EXPECT_EQ(result, -1);
}

TEST_F(FilesTest, HelpShowsTheCommandsFile) {
  write_file("/help/help", "general\n");
  write_file("/help/disconnect", "ends a session\n");
  EXPECT_EQ(run("help"), "general\n");
  // The abbreviation is resolved to the full command name, which is the name of the help file.
  // Capitals are not accepted.
  EXPECT_EQ(run("help d"), "ends a session\n");
  EXPECT_EQ(run("help D"), "Unknown command; type \"?\" for list\n");
  EXPECT_THAT(run("?"), ContainsRegex("^Main commands:\n {15}! {14}[a-z ]{45}\n"));
}

}  // namespace
}  // namespace zorv
