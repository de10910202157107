/*
 * Runs the file commands as the console would and compares what they print with what then happened
 * on the drive. The helper run calls a handler directly with its words, the command's own name
 * first, and collects the output. One test goes through command_parse instead, where the table
 * checks the number of words. The last limits how much can be written, to see that a listing cut
 * short is given up as a whole.
 */
#include <string>
#include <vector>

#include "mirt/kernel/command/top_level.h"
#include "mirt/kernel/files/commands.h"
#include "mirt/kernel/files/directory.h"
#include "mirt/kernel/files/file_open.h"
#include "mirt/kernel/files/listing.h"
#include "platform/drive.h"
#include "tests/unit/mirt/kernel_test.h"

namespace mirt {
namespace {

class FileCommandsTest : public KernelTest {
 protected:
  /// Runs the handler and returns what it printed.
  std::string run(int (*handler)(Args), std::vector<std::string> words) {
    // A handler returns 0 even when some of its names fail; the failures show in the output alone.
    EXPECT_EQ(handler(words), 0) << words[0];
    settle();
    return take_output();
  }
};

TEST_F(FileCommandsTest, EachNameThatFailsIsReportedAndTheRestAreDone) {
  write_file("/a", "");
  write_file("/b", "");
  write_file("/full/x", "");
  // Names are matched without regard to case, so "B" deletes /b, and the missing name before it
  // does not stop the command.
  EXPECT_EQ(run(delete_command, {"delete", "a", "missing", "B"}),
            "Can't delete missing: No such file or directory\n");
  EXPECT_FALSE(file_exists("/a"));
  EXPECT_FALSE(file_exists("/b"));

  // The second name differs from the first only in case, so it already exists. The third would lie
  // below a plain file.
  EXPECT_EQ(run(mkdir_command, {"mkdir", "new", "NEW", "full/x/y"}),
            "Can't make NEW: File exists\nCan't make full/x/y: Not a directory\n");
  EXPECT_EQ(run(rmdir_command, {"rmdir", "full", "new", "gone"}),
            "Can't delete full: Directory not empty\nCan't delete gone: No such file or directory\n");
  EXPECT_FALSE(file_exists("/new"));

  write_file("/c", "c");
  // An existing target is not overwritten, so the file keeps its old name and the next rename can
  // still find it.
  EXPECT_EQ(run(rename_command, {"rename", "c", "full/x"}), "Can't rename c to full/x: File exists\n");
  EXPECT_EQ(run(rename_command, {"rename", "c", "full/d", "ignored"}), "");
  EXPECT_EQ(read_file("/full/d"), "c");
}

TEST_F(FileCommandsTest, CdAndPwdShareTheCurrentDirectory) {
  write_file("/Spool/Mail/box.txt", "mail");
  // One handler serves both commands. Without a path it prints the current directory, whichever
  // word called it; with one it changes there and prints nothing.
  EXPECT_EQ(run(cd_command, {"pwd"}), "C:/\n");
  EXPECT_EQ(run(cd_command, {"cd", "spool\\MAIL", "ignored"}), "");
  // The directory is shown as it was created, not as it was typed.
  EXPECT_EQ(run(cd_command, {"pwd"}), "C:/Spool/Mail\n");
  EXPECT_EQ(run(cd_command, {"cd", "nowhere"}), "Can't change to nowhere: No such file or directory\n");
  EXPECT_EQ(run(cd_command, {"cd", "box.txt"}), "Can't change to box.txt: Not a directory\n");

  // Names are taken from the current directory.
  EXPECT_EQ(run(rename_command, {"rename", "box.txt", "../box.old"}), "");
  EXPECT_EQ(read_file("/Spool/box.old"), "mail");

  EXPECT_EQ(run(cd_command, {"pwd", ".."}), "");
  EXPECT_EQ(run(cd_command, {"cd"}), "C:/Spool\n");
  // The relative name is looked up in /Spool, so opening a file follows the directory set by the
  // command.
  pc::File opened = open_file_logged("box.old", "r", 0, true);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened.read_line(), "mail");
}

TEST_F(FileCommandsTest, TheConsoleTableChecksTheirWords) {
  // The table asks for two names, so the handler is not called: the parser prints the usage line
  // and returns -1.
  EXPECT_EQ(command_parse(main_commands, "rename a", static_cast<session_entry*>(nullptr)), -1);
  EXPECT_EQ(command_parse(main_commands, "mkdir x y", static_cast<session_entry*>(nullptr)), 0);
  settle();
  EXPECT_EQ(take_output(), "Usage: rename <oldfile> <newfile>\n");
  EXPECT_TRUE(file_exists("/x") && file_exists("/y"));
}

TEST_F(FileCommandsTest, AListingFileIsWholeOrNothing) {
  write_file("/one.txt", "1");
  pc::File file = dir_listing_tmpfile("*.*", dir_form::names);
  ASSERT_TRUE(file);
  EXPECT_EQ(file.read_line(), "one.txt\n");

  // The listing "one.txt" with its line end needs 8 bytes, so it breaks off after 3 and an empty
  // file object is returned. The limit holds until std::nullopt lifts it.
  pc::fail_writes_after(3);
  EXPECT_FALSE(dir_listing_tmpfile("*.*", dir_form::names));
  pc::fail_writes_after(std::nullopt);
  settle();
  EXPECT_EQ(take_output(), "Can't open TMP: No space left on device\n");

  // A listing that did not fit is not paged, and leaves no file behind.
  pc::fail_writes_after(0);
  EXPECT_EQ(dir_command(std::vector<std::string>{"dir"}), -1);
  pc::fail_writes_after(std::nullopt);
  settle();
  EXPECT_EQ(take_output(), "Can't open /.dir1.tmp: No space left on device\n");
  EXPECT_EQ(pc::find_files("/*.*").size(), 1u);
}

}  // namespace
}  // namespace mirt
