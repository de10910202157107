/*
 * Tests the drive, which maps DOS-style paths onto a host directory, by working on it from both
 * sides. The fixture mounts a fresh directory for each test, and put and bytes_of reach the files
 * behind the drive's back through the host's own streams. What the drive translates, refuses or
 * renames therefore shows as a difference between the two views. A File closes when it goes out of
 * scope, so many tests use a temporary and look at the disk in the next statement.
 */
#include "platform/drive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace pc {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;

/// The drive is a directory within a scratch directory, so that there is an outside.
class DriveTest : public testing::Test {
 protected:
  DriveTest() {
    // mkdtemp overwrites the X's in place, so the template has to be a writable string and not a
    // literal.
    std::string name = fs::temp_directory_path() / "drive-XXXXXX";
    outside_ = mkdtemp(name.data());
    root_ = outside_ / "c";
    // The capital in Spool matters: tests ask for "spool" and "SPOOL", and the host's own file
    // names may tell them apart.
    fs::create_directories(root_ / "Spool/mail");
    EXPECT_TRUE(mount_drive(root_));
  }
  ~DriveTest() override { fs::remove_all(outside_); }

  void put(const std::string& name, const std::string& bytes) { std::ofstream(root_ / name) << bytes; }

  // A missing file reads as an empty string, so comparing with "" would not prove that a file
  // exists.
  std::string bytes_of(const std::string& name) {
    std::ifstream file(root_ / name);
    return {std::istreambuf_iterator<char>(file), {}};
  }

  // Takes the File by value, so it is closed by the time the caller compares the text.
  static std::string rest_of(File file) {
    std::string text;
    while (const auto line = file.read_line()) text += *line;
    return text;
  }

  static std::vector<std::string> names(std::string_view pattern) {
    std::vector<std::string> found;
    for (const FileInfo& info : find_files(pattern)) found.push_back(info.name);
    return found;
  }

  fs::path outside_;
  fs::path root_;
};

TEST_F(DriveTest, APlaceHasManySpellingsButAFileHasOneName) {
  put("Spool/mail/Bob.txt", "hello");
  // The last spelling climbs above the root, which stops at the root, and passes through "x",
  // which does not exist: ".." is resolved in the text of the path, not on the disk.
  for (const char* path : {"/Spool/mail/Bob.txt", "c:\\spool\\MAIL\\bob.TXT", "C:spool//mail/./bob.txt",
                           "/../../spool/x/../mail/bob.txt"}) {
    EXPECT_EQ(rest_of(open(path, "r")), "hello") << path;
  }
  using namespace std::literals;
  // These are string views with a length, so that the NUL in one of them reaches open; as a C
  // string it would end at "bob.txt" and name a real file.
  for (const auto path :
       {"d:/spool/mail/bob.txt"sv, "/spool/mail/bob.txt."sv, "/spool/mail/bob.txt "sv,
        "/spool./mail/bob.txt"sv, "/spool/mail/.../mail/bob.txt"sv, "/spool/mail/bob.txt/"sv,
        "/spool/mail/bob.txt\0x"sv, "/spool/mail/b*"sv, "/spool"sv, ""sv}) {
    EXPECT_FALSE(open(path, "r")) << path;
    EXPECT_FALSE(open(path, "w")) << path;
  }

  EXPECT_FALSE(open("/spool/mail/BOB.TXT", "wx"));
  EXPECT_EQ(errno, EEXIST);
  // Opening under another spelling must reach the existing Bob.txt. If it made a second file, the
  // listing below would show three names.
  open("/SPOOL/mail/BOB.txt", "a").write("!");
  open("/SPOOL/mail/A Long Name.Text", "w");
  EXPECT_EQ(bytes_of("Spool/mail/Bob.txt"), "hello!");
  EXPECT_THAT(names("/spool/mail/*.*"), ElementsAre("A Long Name.Text", "Bob.txt"));
}

TEST_F(DriveTest, NothingLeadsOut) {
  std::ofstream(outside_ / "secret") << "secret";
  // "c2" begins with the name of the drive's own directory "c", so a check that merely compared
  // path prefixes would take it for the inside.
  fs::create_directory(outside_ / "c2");
  fs::create_symlink("../secret", root_ / "file");
  fs::create_symlink(outside_, root_ / "up");
  fs::create_symlink("../c2", root_ / "sibling");
  // Nothing is at the target yet. Following this link for writing would create "new" outside,
  // which the last line of the test looks for.
  fs::create_symlink("../new", root_ / "dangling");
  fs::create_symlink("loop", root_ / "loop");
  // On a FIFO a plain blocking open waits for the other end, so the drive has to refuse it without
  // waiting, or the test hangs.
  mkfifo((root_ / "fifo").c_str(), 0666);

  for (const char* path : {"file", "up/secret", "up/new", "sibling/new", "dangling", "loop", "fifo"}) {
    EXPECT_FALSE(open(path, "r")) << path;
    EXPECT_FALSE(open(path, "w")) << path;
    EXPECT_FALSE(file_info(path)) << path;
    // The refused replace also has to clean up its source: "work" is absent from the listing of
    // the root below.
    EXPECT_FALSE(replace(open("work", "w"), path)) << path;
  }
  EXPECT_FALSE(open("../secret", "r"));
  EXPECT_FALSE(remove_file("up/secret"));
  EXPECT_FALSE(rename_file("up/secret", "stolen"));
  EXPECT_FALSE(make_directory("up/new"));
  EXPECT_FALSE(open_temporary("up", true));
  EXPECT_THAT(names("up/*.*"), IsEmpty());
  EXPECT_THAT(names("*.*"), ElementsAre("Spool"));
  EXPECT_EQ(bytes_of("../secret"), "secret");
  EXPECT_FALSE(fs::exists(outside_ / "new"));
}

TEST_F(DriveTest, ALinkWithinTheDriveWorks) {
  put("Spool/mail/bob", "hello");
  // An absolute link and a relative one; "inbox" also leads through "mail", so links are followed
  // in chains.
  fs::create_symlink(root_ / "Spool/mail", root_ / "mail");
  fs::create_symlink("mail/bob", root_ / "inbox");
  EXPECT_EQ(rest_of(open("/MAIL/bob", "r")), "hello");
  EXPECT_TRUE(same_file("inbox", "/spool/mail/bob"));
  // The order ignores case; by byte values "Spool" would come first.
  EXPECT_THAT(names("*.*"), ElementsAre("inbox", "mail", "Spool"));
  EXPECT_TRUE(remove_file("inbox"));
  EXPECT_EQ(bytes_of("Spool/mail/bob"), "hello");
}

TEST_F(DriveTest, TextModeTranslatesWhereverTheBufferEnds) {
  // Slides the 12-byte tail over offset 32768 one byte at a time. With a padding of 32767 the
  // first \r is the last byte before that offset and its \n the first one after it.
  for (size_t padding = 32761; padding < 32771; ++padding) {
    const std::string head(padding, 'x');
    put("text", head + "\r\na\rb\x1a\nc\r\r\n\x1a");
    // Only \r\n becomes \n: a lone \r stays, \r\r\n keeps its first \r, and \x1a is dropped at the
    // very end but kept in the middle.
    const std::string expected = head + "\na\rb\x1a\nc\r\n";
    EXPECT_EQ(rest_of(open("text", "r")), expected);

    std::vector<uint8_t> block(40000);
    block.resize(open("text", "r").read(block));
    EXPECT_EQ(std::string(block.begin(), block.end()), expected);
    EXPECT_EQ(rest_of(open("text", "rb")), bytes_of("text"));

    open("text", "w").printf("%s\n\n", head.c_str());
    EXPECT_EQ(bytes_of("text"), head + "\r\n\r\n");
  }
}

TEST_F(DriveTest, OffsetsAreBytesOnDisk) {
  put("area", "one\r\ntwo\nthree\r\n\x1a");
  File file = open("area", "r+");
  EXPECT_EQ(file.read_line(2), "on");
  EXPECT_EQ(file.read_line(), "e\n");
  // "one\r\n" takes 5 bytes on disk, although the caller has seen only 4 characters.
  EXPECT_EQ(file.tell(), 5);
  file.write("TWO");
  EXPECT_EQ(file.read_line(), "\n");
  EXPECT_EQ(file.tell(), 9);

  // Appending drops the end mark, and goes to the end whatever was read or added meanwhile.
  File appended = open("area", "a+");
  EXPECT_EQ(appended.read_line(), "one\n");
  open("area", "a").write("four\n");
  appended.write("five\n");
  // 17 bytes less the end mark make 16, and "four\r\n" and "five\r\n" add 6 each: 28.
  EXPECT_EQ(appended.tell(), 28);
  EXPECT_THAT(open_files(), testing::SizeIs(2));
  EXPECT_TRUE(appended.commit());
  EXPECT_EQ(bytes_of("area"), "one\r\nTWO\nthree\r\nfour\r\nfive\r\n");

  // The position is still 9, so cutting at 12 leaves bytes 9 to 11, "thr". Moving the file into
  // rest_of closes it, which leaves one open.
  EXPECT_TRUE(file.truncate(12));
  EXPECT_EQ(rest_of(std::move(file)), "thr");
  EXPECT_THAT(open_files(), testing::SizeIs(1));
}

TEST_F(DriveTest, ALostWriteIsReportedAtTheEnd) {
  File file = open("file", "wb");
  fail_writes_after(10);
  file.write(std::string(100000, 'x'));
  // Writing would work again from here, yet the file keeps its failure: later writes, commit and
  // close all report it.
  fail_writes_after(std::nullopt);
  EXPECT_FALSE(file.write("more"));
  EXPECT_FALSE(file.commit());
  // Cleared so that ENOSPC can only come from close itself.
  errno = 0;
  EXPECT_FALSE(file.close());
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(bytes_of("file"), std::string(10, 'x'));
  EXPECT_FALSE(open("file", "r").write("x"));
}

TEST_F(DriveTest, ReplacingIsAllOrNothing) {
  open("Users", "wp").write("old");
  const auto rewrite = [] {
    File work = open("users.new", "w");
    work.write("new");
    return replace(std::move(work), "users");
  };
  // "new" needs three bytes, so the work file is cut short. The replace must then fail, leave the
  // old contents and remove users.new.
  fail_writes_after(2);
  EXPECT_FALSE(rewrite());
  EXPECT_EQ(bytes_of("Users"), "old");
  EXPECT_THAT(names("u*"), ElementsAre("Users"));

  fail_writes_after(std::nullopt);
  EXPECT_TRUE(rewrite());
  EXPECT_EQ(bytes_of("Users"), "new");
  EXPECT_THAT(names("u*"), ElementsAre("Users"));
  // The new contents were written under plain "w", yet the file is still open to its owner alone.
  EXPECT_EQ(fs::status(root_ / "Users").permissions(), fs::perms::owner_read | fs::perms::owner_write);

  put("other", "");
  EXPECT_FALSE(rename_file("other", "USERS"));
  // Finding "other" here also shows that the refused rename left it in place.
  EXPECT_TRUE(rename_file("OTHER", "/spool/moved"));
  EXPECT_TRUE(fs::exists(root_ / "Spool/moved"));
}

TEST_F(DriveTest, SearchesUseDosWildcards) {
  for (const char* name : {"b.TXT", "a", "ab.txt", "a.b.txt", "a.txt2"}) put(name, "");
  // Held open during the searches, since a temporary file must not appear in them.
  const File temporary = open_temporary("/", true);
  EXPECT_TRUE(temporary);
  EXPECT_THAT(names("c:*.*"), ElementsAre("a", "a.b.txt", "a.txt2", "ab.txt", "b.TXT", "Spool"));
  EXPECT_THAT(names("/*.txt"), ElementsAre("a.b.txt", "ab.txt", "b.TXT"));
  // A "?" may also match nothing at the end of a part, so "a" fits, while "a.txt2" has one letter
  // too many after the dot.
  EXPECT_THAT(names("a?.???"), ElementsAre("a", "ab.txt"));
  EXPECT_THAT(names("*."), ElementsAre("a", "Spool"));
  EXPECT_THAT(names("SPOOL"), ElementsAre("Spool"));
  // Wildcards work in the last part only; Spool does hold "mail", so a match would show.
  EXPECT_THAT(names("sp*/*.*"), IsEmpty());
}

}  // namespace
}  // namespace pc
